/*
 * Checks how a mail is sorted into one kind of prompt and which role file that kind leads to.
 * classify looks at subject, body and board fields of the payload and at the prompt header, and
 * the first rule that fits decides. The PromptHit it returns then answers for its role file and
 * for whether the common file may stand in. header does the loose lookup by name.
 */
#include "preprocess/prompt_chain.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_preprocess::prompt_chain;
using orvane_base::Json;

// A readable name of a hit, with its fields, for table comparisons.
std::string describe(const PromptHit& hit) {
    // std::visit needs a call operator for each kind the variant can hold, so a new kind will not
    // compile here until it gets a name.
    struct {
        std::string operator()(const WhoAmI&) const { return "WhoAmI"; }
        std::string operator()(const RoleCalibrator&) const { return "RoleCalibrator"; }
        std::string operator()(const Board& b) const {
            return "Board(" + b.board_id + "," + b.role + "," + b.sender + ")";
        }
        std::string operator()(const GatewayHeader& g) const {
            return "GatewayHeader(" + g.role + ")";
        }
        // Both signs are spelled out, "w" for the welcome subject and "l" for the labels, so a
        // table row shows which half was found.
        std::string operator()(const Mismatch& m) const {
            return std::string("Mismatch(") + (m.welcome_marker ? "w" : "-") +
                   (m.labels ? "l" : "-") + ")";
        }
        std::string operator()(const None&) const { return "None"; }
    } visitor;
    return std::visit(visitor, hit.kind);
}

// Capitals and a leading tab are deliberate: a label counts in any case and after indentation,
// provided it starts its line.
const std::string kLabels = "persona: x\n\tSIGNATURE: y\ncurrent_time: z\n";

TEST(PromptChain, ClassifyPrecedenceTable) {
    // This payload and the prompt header below would each give a hit alone; together they show
    // that the board wins. The padding shows that the fields are trimmed.
    const Json board = {{"board_id", " b1 "}, {"board_role", " Dev "}, {"from", " ann@d "}};
    const Json prompt = {{"x-orvane-prompt", Json::array({"  Reviewer.md  "})}};
    struct Case {
        Json payload, headers;
        std::string hit;
    };
    // The order is whoami, calibration, mismatch, board, header. The welcome subject needs all
    // three labels for RoleCalibrator; with two it is "Mismatch(w-)", and labels without the
    // subject give "Mismatch(-l)". From the header value, ".md" is removed repeatedly and only in
    // lower case: "a.md.md" gives "a", "x.md .md" stops at the space and gives "x.md", and ".md"
    // leaves nothing, so None.
    const Case cases[] = {
        {{{"subject", "   [whoami] who"}}, Json::object(), "WhoAmI"},
        {{{"subject", "hi"}, {"body", "[WHOAMI]"}}, Json::object(), "None"},
        {{{"subject", "Please UPDATE Persona"}}, Json::object(), "RoleCalibrator"},
        {{{"subject", "WELCOME TO ORVANE WORLD"},
          {"body", "PERSONA: x\n\tSIGNATURE: y\nCURRENT_TIME: z"}},
         Json::object(),
         "RoleCalibrator"},
        {{{"subject", "Welcome to ORVane world"}, {"body", "persona: x\nsignature: y"}},
         Json::object(),
         "Mismatch(w-)"},
        // The calibration signs are tested before the board fields.
        {{{"subject", "hello"}, {"board_id", "b"}, {"board_role", "r"}, {"body", kLabels}},
         Json::object(),
         "Mismatch(-l)"},
        {{{"subject", "s"}, {"body", "persona : x\nsignature: y\ncurrent_time: z"}},
         Json::object(),
         "None"},
        {{{"subject", "s"}, {"body", "a persona: x\nsignature: y\ncurrent_time: z"}},
         Json::object(),
         "None"},
        {board, prompt, "Board(b1,Dev,ann@d)"},
        {{{"board_id", "b1"}, {"board_role", "  "}}, prompt, "GatewayHeader(Reviewer)"},
        {{{"board_id", 7}, {"board_role", "r"}}, Json::object(), "None"},
        {Json::object(), {{"X-ORVane-Prompt", ".md"}}, "None"},
        {Json::object(), {{"X-ORVane-Prompt", "   "}}, "None"},
        {Json::object(), {{"X-ORVane-Prompt", "a.md.md"}}, "GatewayHeader(a)"},
        {Json::object(), {{"X-ORVane-Prompt", "a.MD"}}, "GatewayHeader(a.MD)"},
        {Json::object(), {{"X-ORVane-Prompt", "x.md .md"}}, "GatewayHeader(x.md)"},
        {Json("not an object"), Json("nor this"), "None"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(classify(c.payload, c.headers)), c.hit) << c.payload.dump();
}

TEST(PromptChain, HeaderIsLooseAndTakesFirstNonEmpty) {
    const Json headers = Json::parse(R"([["ignored"]])");
    EXPECT_EQ(header(headers, "X-ORVane-Prompt"), std::nullopt);
    // Names match after trimming and without case, so all three members fit. The first is blank
    // and is passed over, " sales " is taken and trimmed, and "late" is not reached.
    const Json two = Json::parse(
        R"({" x-orvane-PROMPT ":"  ","X-ORVANE-PROMPT":" sales ","X-ORVane-Prompt":"late"})");
    EXPECT_EQ(header(two, "X-ORVane-Prompt"), "sales");
    // The "a" behind a leading 5 is not picked up, and an object is no value either.
    const Json odd = Json::parse(R"({"x-orvane-prompt":[5,"a"],"X-Orvane-Prompt":{"a":1}})");
    EXPECT_EQ(header(odd, "X-ORVane-Prompt"), std::nullopt);
}

TEST(PromptChain, RoleFileAndCommonTable) {
    // The last column is true for Board alone; the other kinds do not permit the fallback to the
    // common file.
    const std::tuple<PromptHit, std::optional<std::string>, bool> cases[] = {
        {{WhoAmI{}}, "whoami", false},
        {{RoleCalibrator{}}, "role_calibrator", false},
        {{Board{"b", "Dev", "s"}}, "Dev", true},
        {{GatewayHeader{"sales"}}, "sales", false},
        {{Mismatch{true, false}}, std::nullopt, false},
        {{None{}}, std::nullopt, false},
    };
    for (const auto& [hit, file, common] : cases) {
        EXPECT_EQ(hit.role_file(), file) << describe(hit);
        EXPECT_EQ(hit.allows_common(), common) << describe(hit);
    }
}

}  // namespace
