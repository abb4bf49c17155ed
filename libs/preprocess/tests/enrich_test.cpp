/*
 * Checks the pieces that fill a prompt template from a mail and its host. build_ctx gathers
 * payload and host values under fixed names, and fill_template puts such values into the text.
 * parse_address, scalar_to_string and recipients_text are checked on their own, with ill-typed or
 * missing input giving plain text rather than an error.
 */
#include "preprocess/enrich.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_preprocess::enrich;
using orvane_base::Json;

// The domain is cut off first. If the last dot segment equals sys it becomes sys_name, then the
// next segment from the right is the profile and the rest the persona: "a.b.c.acme" gives "acme",
// "c" and "a.b". A local part that is just the system name gets the profile "default", but an
// empty one stays empty.
TEST(Enrich, ParseAddressTable) {
    struct Case {
        const char *address, *sys, *persona, *profile, *sys_name;
    } cases[] = {
        {"ann.sales.acme@dom", "acme", "ann", "sales", "acme"},
        {"a.b.c.acme@dom", "acme", "a.b", "c", "acme"},
        {"sales.acme@dom", "acme", "", "sales", "acme"},
        {"acme@dom", "acme", "", "default", "acme"},
        {"ann.sales@dom", "acme", "ann", "sales", ""},
        {"ann.sales@dom", "", "ann", "sales", ""},
        {"x..acme@dom", "acme", "x", "", "acme"},
        {"Ann.Sales.ACME@dom", "acme", "Ann.Sales", "ACME", ""},  // exact comparison
        {"acme.acme", "acme", "", "acme", "acme"},
        {"", "acme", "", "", ""},
        {"solo", "", "", "solo", ""},
    };
    for (const auto& c : cases) {
        const Address a = parse_address(c.address, c.sys);
        EXPECT_EQ(a.persona, c.persona) << c.address;
        EXPECT_EQ(a.profile, c.profile) << c.address;
        EXPECT_EQ(a.sys_name, c.sys_name) << c.address;
    }
}

TEST(Enrich, ScalarToStringTable) {
    const std::pair<Json, std::string> cases[] = {
        {nullptr, "None"},
        {true, "True"},
        {false, "False"},
        {3, "3"},
        {-2.5, "-2.5"},
        {"  raw ", "  raw "},
        {Json::array({1, "a"}), R"([1,"a"])"},
        {Json::parse(R"({"z":1,"a":[]})"), R"({"z":1,"a":[]})"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(scalar_to_string(value), text) << value.dump();
}

TEST(Enrich, BuildCtxHasNineSortedKeys) {
    // The null subject must come out as "", not as the "None" that scalar_to_string gives for
    // null.
    const Json payload = {{"board_id", 42},     {"subject", nullptr}, {"from", " Ann "},
                          {"board_role", true}, {"from_role", "pm"},  {"my_orvane_addr", "a@b"}};
    orvane_host::HostContext host;
    host.skills = {"x", "y"};
    host.toolset = "mail";
    host.extra["soul"] = "kind";
    const TemplateVars vars = build_ctx(payload, host);
    const TemplateVars want = {
        {"BOARD_ID", "42"},          {"BOARD_ROLE", "True"},      {"FROM_ROLE", "pm"},
        {"INQUIRY_SENDER", " Ann "}, {"INQUIRY_SUBJECT", ""},     {"PELQUORIX_ADDRESS", "a@b"},
        {"SKILLS_LIST", "x, y"},     {"SOUL_MD_CONTENT", "kind"}, {"TOOLSET_LIST", "mail"},
    };
    EXPECT_EQ(vars, want);
    EXPECT_EQ(vars.begin()->first, "BOARD_ID");

    orvane_host::HostContext bare;
    // A soul that is not a string counts as absent.
    bare.extra["soul"] = 7;
    const TemplateVars empty = build_ctx(Json("not an object"), bare);
    // All nine keys exist even with nothing to fill them. fill_template leaves unknown names
    // standing, so a missing key would show its placeholder in the text.
    ASSERT_EQ(empty.size(), 9u);
    for (const auto& [key, value] : empty)
        EXPECT_EQ(value, "") << key;
}

TEST(Enrich, FillTemplateTable) {
    // The odd keys "" and "x{" show that a key is whatever stands between "{{" and the next "}}",
    // untrimmed.
    const TemplateVars vars = {{"A", "1"}, {"B", "{{A}}"}, {"", "empty"}, {"x{", "brace"}};
    const std::pair<std::string, std::string> cases[] = {
        {"{{A}} {{NOPE}} {{ A }} {{A", "1 {{NOPE}} {{ A }} {{A"},
        {"{{B}}", "{{A}}"},  // inserted values are not scanned again
        {"{{}}", "empty"},
        {"{{x{}}", "brace"},
        {"{{{A}}", "{{{A}}"},  // the key is "{A"
        {"a}}b{{", "a}}b{{"},
        {"", ""},
        {"plain", "plain"},
        {"{{A}}{{A}}", "11"},
    };
    for (const auto& [text, filled] : cases)
        EXPECT_EQ(fill_template(text, vars), filled) << text;
}

TEST(Enrich, RecipientsTextTable) {
    // To comes before Cc whatever the member order. Inside the object only lists contribute, so
    // "to":"a" is left out, while list items are turned into text one by one and null becomes
    // "None".
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), ""},
        {{{"recipients", nullptr}}, ""},
        {{{"recipients", "a, b"}}, "a, b"},
        {Json::parse(R"({"recipients":{"cc":["c"],"to":["a","b"]}})"), "a b c"},
        {Json::parse(R"({"recipients":{"to":"a","cc":["c",1,null]}})"), "c 1 None"},
        {{{"recipients", 5}}, "5"},
        {{{"recipients", Json::array({"a"})}}, R"(["a"])"},
        {Json("x"), ""},
    };
    for (const auto& [payload, text] : cases)
        EXPECT_EQ(recipients_text(payload), text) << payload.dump();
}

}  // namespace
