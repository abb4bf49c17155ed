/*
 * Pins down how a mail payload becomes a contacts lookup and how the reply gets back into the
 * payload. batch_addresses collects the addresses, path builds the request target from that batch,
 * parse turns a reply into a Contacts, and inject writes its filled fields as payload members. The
 * inject checks compare dumped text, so member order counts there.
 */
#include "preprocess/contacts.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_preprocess::contacts;
using orvane_base::Json;
using Strings = std::vector<std::string>;

// Brackets count when the last ">" follows the first "<"; "x > y <" has them the wrong way round
// and comes back whole. Case is kept here, while batch_addresses lowers it.
TEST(Contacts, BareAddressTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Alice <ALICE@Dom> ", "ALICE@Dom"},
        {"a <b> c <d>", "b> c <d"},  // first "<" to last ">"
        {"x > y <", "x > y <"},
        {"<  a@b  >", "a@b"},
        {"plain@dom", "plain@dom"},
        {"   ", ""},
    };
    for (const auto& [text, bare] : cases)
        EXPECT_EQ(bare_address(text), bare) << text;
}

TEST(Contacts, BatchAddressesTable) {
    struct Case {
        Json payload;
        Strings batch;
    };
    // In the first row To's "alice@dom" is dropped because From already gave "ALICE@Dom", so
    // duplicates are found on lowered text. The 7 in Cc is skipped without costing its neighbours.
    const Case cases[] = {
        {Json::parse(R"({"from":"Alice <ALICE@Dom>","to":"bob@dom, alice@dom",)"
                     R"("cc":["Carol <carol@dom>",7,"bob@dom"]})"),
         {"alice@dom", "bob@dom", "carol@dom"}},
        {Json::object(), {}},
        {{{"to", "a@dom,,b@dom"}}, {"a@dom", "b@dom"}},
        {{{"to", "Just A Name"}, {"cc", "x> <y"}}, {"just a name", "x> <y"}},
        {{{"from", "  "}, {"to", Json::array({" B@D ", nullptr})}, {"cc", 5}}, {"b@d"}},
        {{{"from", 3}, {"cc", "ÑO@D"}}, {"ño@d"}},
        {Json::array({"a@b"}), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batch_addresses(c.payload), c.batch) << c.payload.dump();
}

TEST(Contacts, QueryAndPath) {
    EXPECT_EQ(query({"a@dom", "b@dom"}), "a@dom%2Cb@dom");
    EXPECT_EQ(query({"a+b@dom"}), "a%2Bb@dom");
    EXPECT_EQ(query({"ñ@dom"}), "%C3%B1@dom");
    EXPECT_EQ(query({"a b/-._~@x&y=z"}), "a%20b/-._~@x%26y%3Dz");
    EXPECT_EQ(path({"a@dom", "b@dom"}), "/api/v1/contacts?addresses=a@dom%2Cb@dom");
    // An empty batch gives no path at all, rather than one with an empty addresses parameter.
    EXPECT_EQ(path({}), std::nullopt);
    EXPECT_EQ(path(batch_addresses(Json::object())), std::nullopt);
}

// Blankness is judged on trimmed text, yet a profile that passes is returned with its spaces.
TEST(Contacts, ProfileOfTable) {
    const std::pair<Json, std::optional<std::string>> cases[] = {
        {" Writer ", " Writer "},
        {"   ", std::nullopt},
        {{{"profile", "Writer"}}, "Writer"},
        {{{"profile", ""}}, std::nullopt},
        {{{"profile", 3}}, std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({"x"}), std::nullopt},
    };
    for (const auto& [value, profile] : cases)
        EXPECT_EQ(profile_of(value), profile) << value.dump();
}

TEST(Contacts, ParseTable) {
    const Json full = Json::parse(R"({"my_profile":{"profile":"Writer"},)"
                                  R"("sender_profile":{"Bob@Dom":" kind ","x@dom":{"profile":""}},)"
                                  R"("recipients_profile":{"z@dom":"Z","a@dom":"A"},"other":1})");
    // A complete body does not help a 201; the same body is accepted with 200 below.
    EXPECT_EQ(parse(201, full), std::nullopt);
    EXPECT_EQ(parse(200, Json::parse(R"({"my_profile":"   "})")), std::nullopt);
    EXPECT_EQ(parse(200, Json::array()), std::nullopt);
    EXPECT_EQ(parse(200, Json::parse(R"({"sender_profile":[" a "]})")), std::nullopt);

    const auto c = parse(200, full);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->my_profile, "Writer");
    // "x@dom" falls away because its profile is blank. The surviving key keeps its capitals.
    EXPECT_EQ(c->sender_profile, (std::map<std::string, std::string>{{"Bob@Dom", " kind "}}));
    EXPECT_EQ(c->recipients_profile.begin()->first, "a@dom");
    EXPECT_FALSE(c->is_empty());
    EXPECT_TRUE(Contacts{}.is_empty());
}

TEST(Contacts, InjectOrderAndReplacement) {
    Contacts only_recipients;
    only_recipients.recipients_profile = {{"z@dom", "Z"}, {"a@dom", "A"}};
    Json payload = {{"subject", "s"}};
    EXPECT_TRUE(inject(payload, only_recipients));
    EXPECT_EQ(orvane_base::dump_compact(payload),
              R"({"subject":"s","recipients_profile":{"a@dom":"A","z@dom":"Z"}})");

    Contacts mine;
    mine.my_profile = "new";
    mine.sender_profile = {{"s@d", "S"}};
    // A member that exists is overwritten in place, so my_profile stays ahead of x; a new one goes
    // to the end.
    Json first = {{"my_profile", "old"}, {"x", 1}};
    EXPECT_TRUE(inject(first, mine));
    EXPECT_EQ(orvane_base::dump_compact(first),
              R"({"my_profile":"new","x":1,"sender_profile":{"s@d":"S"}})");

    Json untouched = Json::array();
    EXPECT_FALSE(inject(untouched, mine));
    EXPECT_EQ(untouched, Json::array());
    Json same = {{"a", 1}};
    EXPECT_FALSE(inject(same, Contacts{}));
    EXPECT_EQ(same, (Json{{"a", 1}}));
}

}  // namespace
