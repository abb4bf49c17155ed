/*
 * Follows a mail's address headers from raw text to the members written into the payload. addrs
 * splits a header into names and addresses, recipients picks header or payload for each list, and
 * aimed compares the result with the mailbox's own address and searches the body for its names.
 * apply runs these steps and stores the outcome in the payload. parent_message_id stands apart and
 * finds the message being answered.
 */
#include "preprocess/headers.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_preprocess::headers;
using orvane_base::Json;
using Strings = std::vector<std::string>;

TEST(Headers, LocalPartAndAngle) {
    EXPECT_EQ(local_part("Ann.B@dom@x"), "Ann.B");
    EXPECT_EQ(local_part("nobody"), "nobody");
    EXPECT_EQ(angle("A <  B@Dom > x"), "b@dom");
    // Empty brackets give an empty address, which differs from nullopt for text without a usable
    // pair of brackets.
    EXPECT_EQ(angle("<>"), "");
    EXPECT_EQ(angle("x > <a@dom"), std::nullopt);
    EXPECT_EQ(angle("a@dom"), std::nullopt);
}

TEST(Headers, AddrsTable) {
    struct Case {
        std::string header;
        std::vector<std::pair<std::string, std::string>> named;
    };
    // The header is split at commas, and a piece without "@" is dropped. A piece without a display
    // name takes the local part as its name. An unclosed "<" is no bracket, so "<a@dom" is itself
    // the address and "<a" the name.
    const Case cases[] = {
        {"Alice Smith <Alice@Dom>, bob@dom", {{"Alice Smith", "alice@dom"}, {"bob", "bob@dom"}}},
        // Quotes give no protection: the first half has no address and is dropped.
        {"\"Smith, Alice\" <a@dom>", {{"Alice\"", "a@dom"}}},
        {"undisclosed-recipients:;", {}},
        {"<a@dom", {{"<a", "<a@dom"}}},
        {" , ,  <B@D>", {{"b", "b@d"}}},
        {"Ümit <ÜMIT@DOM>", {{"Ümit", "ümit@dom"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const auto got = addrs(c.header);
        // The loop below indexes both lists by the same i, so a difference in length has to end
        // the test first.
        ASSERT_EQ(got.size(), c.named.size()) << c.header;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.named[i].first) << c.header;
            EXPECT_EQ(got[i].email, c.named[i].second) << c.header;
        }
    }
}

TEST(Headers, ShownForm) {
    EXPECT_EQ(shown({"", "a@dom"}), "a@dom");
    EXPECT_EQ(shown({"A B", "a@dom"}), "A B <a@dom>");
}

TEST(Headers, ToListTable) {
    const Json s = "a@dom, ,b@dom";
    EXPECT_EQ(to_list(&s), (Strings{"a@dom", "b@dom"}));
    // List items are trimmed but keep their case and brackets; numbers, null and blank strings are
    // dropped.
    const Json a = Json::array({" Bob <BOB@dom> ", 7, "", nullptr, "c"});
    EXPECT_EQ(to_list(&a), (Strings{"Bob <BOB@dom>", "c"}));
    const Json n = 5;
    EXPECT_TRUE(to_list(&n).empty());
    EXPECT_TRUE(to_list(nullptr).empty());
}

TEST(Headers, RecipientsFromHeadersOrPayload) {
    const Json headers = {{"to", "Alice Smith <Alice@Dom>, bob@dom"}, {"from", "Z <z@d>, y@d"}};
    const Json payload = {{"to", "ignored@dom"}, {"cc", Json::array({"Bob <BOB@dom>"})}};
    const Recipients r = recipients(payload, headers);
    EXPECT_EQ(r.to, (Strings{"Alice Smith <alice@dom>", "bob <bob@dom>"}));
    EXPECT_EQ(r.to_bare, (Strings{"alice@dom", "bob@dom"}));
    // Cc is decided on its own: no Cc header, so the payload's item stays whole.
    EXPECT_EQ(r.cc, (Strings{"Bob <BOB@dom>"}));
    // The bare form of a payload item is the whole text in lower case, with the name still in it.
    // Only header addresses are split into name and address.
    EXPECT_EQ(r.cc_bare, (Strings{"bob <bob@dom>"}));
    // The sender is the first address of the From header.
    EXPECT_EQ(r.sender, "Z <z@d>");
}

TEST(Headers, RecipientsHeaderLookupIsExact) {
    // "To" is not "to", a non-string header is absent, and a header that
    // parses to nothing leaves the payload member in charge.
    const Json headers = {{"To", "x@d"}, {"cc", Json::array({"y@d"})}, {"from", "nobody"}};
    const Json payload = {{"to", "a@dom, ,b@dom"}, {"from", "p@d"}};
    const Recipients r = recipients(payload, headers);
    EXPECT_EQ(r.to, (Strings{"a@dom", "b@dom"}));
    EXPECT_TRUE(r.cc.empty());
    // The payload's own "from" does not stand in for a From header that yields no address.
    EXPECT_FALSE(r.sender);
    const Recipients none = recipients(Json("text"), Json::array());
    EXPECT_TRUE(none.to.empty() && none.cc.empty() && none.to_bare.empty() && !none.sender);
}

// The persona is dropped and profile, system and domain are kept, so "alice.bot.acme@dom" and
// "bot.acme@dom" share one base. A bare system name gets the profile "default" put in front.
TEST(Headers, BaseEmailTable) {
    struct Case {
        const char *email, *sys, *base;
    } cases[] = {
        {"bot.acme@dom", "acme", "bot.acme@dom"},
        {"alice.bot.acme@dom", "acme", "bot.acme@dom"},
        {"acme@dom", "acme", "default.acme@dom"},
        {"alice.bob@dom", "", "bob@dom"},
        {"nodomain", "", "nodomain@"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base_email(c.email, c.sys), c.base) << c.email;
}

// Runs aimed for the mailbox "alice.bot.acme@dom" of system "acme". The payload is empty, so the
// recipients can come from the headers alone.
Aimed aim(const Json& headers, const std::string& body, const std::string& profile = "bot") {
    return aimed("alice.bot.acme@dom", profile, "acme", recipients(Json::object(), headers),
                 headers, body);
}

TEST(Headers, DirectMessageTable) {
    struct Case {
        Json headers;
        bool direct;
    };
    // A message is direct when To holds one address, Cc is empty and both sides have the same
    // base_email. "carol.bot.acme@dom" therefore counts for alice's mailbox, as both reduce to
    // "bot.acme@dom".
    const Case cases[] = {
        {{{"to", "Bot <BOT.ACME@dom>"}}, true},
        {{{"to", "carol.bot.acme@dom"}}, true},
        {{{"to", "Bot <BOT.ACME@dom>"}, {"cc", "x@dom"}}, false},
        {{{"to", "Bot <BOT.ACME@dom>, other@dom"}}, false},
        {{{"to", "bot.acme@other"}}, false},
        {Json::object(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aim(c.headers, "").direct_message, c.direct) << c.headers.dump();
}

TEST(Headers, MentionTable) {
    const Json desk = {{"to", "Service Desk <bot.acme@dom>"}};
    struct Case {
        std::string body;
        bool mentioned;
    };
    // The tokens are the profile "bot", the display name "service desk" and the local part
    // "alice.bot.acme", compared without case. A token counts directly after "@", or as a whole
    // word between white space. So "bot," fails because of its comma, and the two-word display
    // name needs the "@".
    const Case cases[] = {
        {"Hi @BOT", true},
        {"ask bot later", true},
        {"ask bot, later", false},
        {"service desk please", false},
        {"hello @service desk", true},
        {"cc @bottle", true},  // a plain substring test after "@"
        {"ALICE.BOT.ACME\tthere", true},
        {"acme only", false},   // the system name is no token
        {"alice only", false},  // nor is the persona
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aim(desk, c.body).mentioned, c.mentioned) << c.body;
}

TEST(Headers, MentionNameFromToBeforeCc) {
    // To names the mailbox without display name: its local part is the token,
    // and the Cc display name is not looked at.
    const Json headers = {{"to", "bot.acme@dom"}, {"cc", "Helper <bot.acme@dom>"}};
    // The empty profile leaves the name from the headers as the token under test.
    EXPECT_FALSE(aim(headers, "dear helper", "").mentioned);
    EXPECT_TRUE(aim(headers, "dear bot.acme", "").mentioned);
    // To does not name this mailbox here, so the Cc display name becomes the token.
    const Json cc_only = {{"to", "x@dom"}, {"cc", "Helper <alice.bot.acme@dom>"}};
    EXPECT_TRUE(aim(cc_only, "dear helper", "").mentioned);
}

// Without an own address nothing can match, even though the body holds the profile both with and
// without "@".
TEST(Headers, EmptyOwnAddressIsNeverAimed) {
    const Json headers = {{"to", "bot.acme@dom"}};
    const Aimed a =
        aimed("", "bot", "acme", recipients(Json::object(), headers), headers, "@bot bot");
    EXPECT_FALSE(a.direct_message);
    EXPECT_FALSE(a.mentioned);
}

TEST(Headers, ApplyWritesMembersInOrder) {
    // "recipients" exists beforehand and is replaced in its first place; the other new members are
    // appended. "from" is left alone, and the From header goes into "sender".
    Json payload = {{"recipients", "old"}, {"body", "hi @bot"}, {"from", "p@d"}};
    const Json headers = {{"to", "bot.acme@dom"}, {"from", "Ann <A@D>"}};
    const Aimed a = apply(payload, headers, "alice.bot.acme@dom", "bot", "acme");
    EXPECT_TRUE(a.direct_message && a.mentioned);
    EXPECT_EQ(orvane_base::dump_compact(payload),
              R"({"recipients":{"to":["bot.acme <bot.acme@dom>"],"cc":[]},"body":"hi @bot",)"
              R"("from":"p@d","sender":"Ann <a@d>","direct_message":true,"mentioned":true})");
}

TEST(Headers, ApplyWithoutFromKeepsSenderAndEmptyOwnAddress) {
    // Without a From header the old sender stays. A body that is not a string counts as no text,
    // and both flags are still written as false.
    Json payload = {{"sender", "kept"}, {"from", "p@d"}, {"body", 3}};
    apply(payload, Json(nullptr), "", "", "");
    EXPECT_EQ(orvane_base::dump_compact(payload),
              R"({"sender":"kept","from":"p@d","body":3,"recipients":{"to":[],"cc":[]},)"
              R"("direct_message":false,"mentioned":false})");
    // A payload that is no object has nowhere to put members and is left as it was.
    Json not_object = Json::array({1});
    apply(not_object, Json::object({{"to", "a@b"}}), "a@b", "", "");
    EXPECT_EQ(not_object, Json::array({1}));
}

TEST(Headers, ParentMessageIdTable) {
    struct Case {
        Json payload, headers;
        std::string parent;
    };
    // In-Reply-To is tried before References, which gives its last id, and brackets and spaces are
    // stripped. The payload hides a header differently for the two: in_reply_to does so only as a
    // string, so 5 lets the header through, while references does so even as null. The empty
    // in_reply_to still falls through to references, giving "r2@d".
    const Case cases[] = {
        {{{"in_reply_to", "<a@dom>"}}, Json::object(), "a@dom"},
        {Json::object(), {{"in-reply-to", "  <<c@dom>>  "}}, "c@dom"},
        // A string in the payload, even empty, hides the header.
        {{{"in_reply_to", ""}, {"references", "<r1@d> <r2@d>"}},
         {{"in-reply-to", "<b@dom>"}},
         "r2@d"},
        {{{"in_reply_to", 5}}, {{"in-reply-to", "<b@dom>"}}, "b@dom"},
        {{{"references", nullptr}}, {{"references", "<h@d>"}}, ""},
        {Json::object(), {{"references", Json::array({" <x@d> ", 5})}}, "5"},
        {Json::object(), {{"In-Reply-To", "<b@dom>"}}, ""},
        {Json("mail"), Json(3), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parent_message_id(c.payload, c.headers), c.parent) << c.payload.dump();
}

}  // namespace
