/*
 * Pins down how a mail is put together before it is sent: recipients, copies, sender, threading
 * headers, Message-ID and the final JSON payload. Most tests run a table of inputs and wanted
 * results, and most loops stream an input into the failure text so the failing row can be found.
 * The payload tests join the pieces: an Envelope takes the raw recipient and copy values, and the
 * compact dump of its payload is compared byte for byte, so key order and omitted keys count too.
 */
#include "tools/send/compose.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace {

using namespace orvane_tools::send;
using orvane_base::dump_compact;
using orvane_base::Json;

using List = std::vector<std::string>;

// A string is split at commas, and an array is split element by element. Values that are not
// strings are turned into their JSON text first, so the nested array ["a@x","b@y"] becomes text
// and is then cut at its inner comma into two odd halves. Repeated addresses are kept.
TEST(Compose, RecipientsOfEveryJsonShape) {
    const std::pair<Json, List> cases[] = {
        {"a@x, b@y", {"a@x", "b@y"}},
        {Json::array({"a@x,b@y", "  ", "c@z"}), {"a@x", "b@y", "c@z"}},
        {nullptr, {"null"}},
        {5, {"5"}},
        {true, {"true"}},
        {Json::array(), {}},
        {"", {}},
        {" , ,", {}},
        {Json::array({1, nullptr, Json::object({{"a", 1}})}), {"1", "null", "{\"a\":1}"}},
        {Json::object({{"to", "a@x"}}), {"{\"to\":\"a@x\"}"}},
        {"a@x,a@x", {"a@x", "a@x"}},
        {Json::array({Json::array({"a@x", "b@y"})}), {"[\"a@x\"", "\"b@y\"]"}},
    };
    for (const auto& [to, want] : cases)
        EXPECT_EQ(address_list(to), want) << to.dump();
    // Rejoining uses a bare comma, so the space after the comma in the input is lost. An empty
    // list gives an empty text.
    EXPECT_EQ(wire_to("a@x, b@y"), "a@x,b@y");
    EXPECT_EQ(wire_to(Json::array()), "");
    EXPECT_EQ(wire_to(nullptr), "null");
}

// Copies follow other rules than recipients. Null means no copies instead of the text "null", and
// array elements are only trimmed, so "a@x, b@y" inside an array stays one entry. When nothing is
// left the result is nullopt, not an empty list.
TEST(Compose, CopiesOfEveryJsonShape) {
    const std::pair<Json, std::optional<List>> cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {" , ", std::nullopt},
        {Json::array(), std::nullopt},
        {Json::array({"  ", ""}), std::nullopt},
        {"a@x, b@y", List{"a@x", "b@y"}},
        {Json::array({"a@x, b@y", " c@z "}), List{"a@x, b@y", "c@z"}},
        {5, List{"5"}},
        {false, List{"false"}},
        {Json::object(), List{"{}"}},
        {Json::array({7, nullptr}), List{"7", "null"}},
    };
    for (const auto& [cc, want] : cases)
        EXPECT_EQ(cc_list(cc), want) << cc.dump();
}

TEST(Compose, SenderChoice) {
    using Opt = std::optional<std::string>;
    struct Case {
        std::string base;
        Opt stored;
        Opt persona;
        bool approved;
        std::string want;
    };
    // A stored address wins when it holds an "@"; "no-at" is passed over and the persona is tried.
    // The persona goes in before the first "@", so "me@a@b" becomes "me.p@a@b", and a base without
    // "@" stays unchanged. In both rows with approval off the base is used as it is.
    const Case cases[] = {
        {"me@x.com", Opt("alias@x.com"), Opt("p"), true, "alias@x.com"},
        {"me@x.com", Opt("no-at"), Opt("p"), true, "me.p@x.com"},
        {"me@x.com", Opt("no-at"), std::nullopt, true, "me@x.com"},
        {"me@x.com", Opt(""), Opt("p"), false, "me@x.com"},
        {"me", std::nullopt, Opt("p"), true, "me"},
        {"me@a@b", std::nullopt, Opt("p"), true, "me.p@a@b"},
        {"me@x.com", std::nullopt, std::nullopt, false, "me@x.com"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sender_of(c.base, c.stored, c.persona, c.approved), c.want) << c.base;
}

TEST(Compose, ThreadingRules) {
    using Opt = std::optional<std::string>;
    struct Case {
        Opt reply_to;
        std::string subject;
        List stored;
        Threading want;
    };
    // The first wanted value is the single parent id, the second the space-separated chain with
    // the parent last unless the chain already has it. Stored " r1 " and "" therefore add nothing
    // to "r1 r2". A subject starting with "Fw:" in either case drops the parent id but keeps the
    // chain, while "Fwd:" or a leading space does not count. A blank parent yields no threading at
    // all, yet one rejected for control characters still leaves the stored ids.
    const Case cases[] = {
        {std::nullopt, "s", {"r1"}, {}},
        {Opt("   "), "s", {"r1"}, {}},
        {Opt(" <p@x> "), "Re: s", {}, {Opt("<p@x>"), Opt("<p@x>")}},
        {Opt("p"), "Fw: s", {"r"}, {std::nullopt, Opt("r p")}},
        {Opt("p"), "FW: s", {}, {std::nullopt, Opt("p")}},
        {Opt("p"), " Fw: s", {}, {Opt("p"), Opt("p")}},
        {Opt("p"), "Fwd: s", {}, {Opt("p"), Opt("p")}},
        {Opt("r1"), "s", {"r1", " r1 ", "", "r2"}, {Opt("r1"), Opt("r1 r2")}},
        {Opt("r1"), "s", {"r0", "r1"}, {Opt("r1"), Opt("r0 r1")}},
        // Ids with control characters would inject headers: left out.
        {Opt("<p@x>\r\nBcc: evil@x"), "s", {"r1"}, {std::nullopt, Opt("r1")}},
        {Opt("<p@x>\r\nBcc: evil@x"), "s", {}, {}},
        {Opt("p"), "s", {"r\n1", "r\x01", "r2"}, {Opt("p"), Opt("r2 p")}},
        {Opt("p\tq"), "s", {}, {}},
    };
    for (const Case& c : cases) {
        const Threading got = threading(c.reply_to, c.subject, c.stored);
        EXPECT_EQ(got, c.want) << c.reply_to.value_or("<none>") << " / " << c.subject;
    }
}

TEST(Compose, MessageIdForm) {
    const std::regex form("<[0-9a-f]{32}@example\\.org>");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_message_id("example.org");
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops repeats, so a size equal to the loop count proves that all 200 ids differ.
    EXPECT_EQ(seen.size(), 200u);
    const std::string fallback = new_message_id("");
    EXPECT_TRUE(fallback.ends_with("@orvane.local>")) << fallback;
}

struct PayloadCase {
    Json to, cc;
    std::string subject, body, sender;
    std::optional<std::string> in_reply_to, references;
    List attachments;
    std::string agent;
    std::string want;
};

// The first row shows the minimum: "to", "markdown" and the Message-ID header stay even when the
// texts are empty, while sender, subject, cc, attachments and the other headers disappear. Copies
// of " , " also leave no "cc" key.
TEST(Compose, PayloadKeysAndOrder) {
    const PayloadCase cases[] = {
        {"a@x, b@y",
         nullptr,
         "",
         "",
         "",
         std::nullopt,
         std::nullopt,
         {},
         "",
         R"({"to":"a@x,b@y","markdown":"","headers":{"Message-ID":"<m@d>"}})"},
        {Json::array({"a@x"}),
         "c@z, d@w",
         "Hi",
         "**b**",
         "me@x",
         "<p@x>",
         "<r@x> <p@x>",
         {"att-1", "att-2"},
         "agent/1",
         R"({"to":"a@x","markdown":"**b**","sender":"me@x","subject":"Hi","cc":["c@z","d@w"],)"
         R"("attachments":[{"id":"att-1"},{"id":"att-2"}],"headers":{"Message-ID":"<m@d>",)"
         R"("In-Reply-To":"<p@x>","References":"<r@x> <p@x>","X-ORVane-Agent":"agent/1"}})"},
        {Json::array(),
         " , ",
         "s",
         "b",
         "",
         std::nullopt,
         "<p@x>",
         {},
         "",
         R"({"to":"","markdown":"b","subject":"s","headers":{"Message-ID":"<m@d>",)"
         R"("References":"<p@x>"}})"},
        // NUL and other controls in subject and body are escaped by the writer.
        {"a@x",
         Json::array(),
         std::string("s\0t", 3),
         "\x01\x7f",
         "",
         std::nullopt,
         std::nullopt,
         {},
         "",
         R"({"to":"a@x","markdown":"\u0001)"
         "\x7f"
         R"(","subject":"s\u0000t","headers":{"Message-ID":"<m@d>"}})"},
    };
    for (const PayloadCase& c : cases) {
        // The Message-ID is passed in as a fixed value, which keeps the expected text constant.
        const Envelope envelope{c.to,    c.cc,          c.subject,    c.body,        c.sender,
                                "<m@d>", c.in_reply_to, c.references, c.attachments, c.agent};
        EXPECT_EQ(dump_compact(envelope.to_payload()), c.want);
    }
}

// The byte 0xff can never occur in UTF-8, and 0xc3 is a lead byte with nothing after it. Each
// becomes U+FFFD, the bytes ef bf bd, and the text around it is kept.
TEST(Compose, InvalidUtf8IsRepairedOnTheWire) {
    const Json to = "a@x";
    const Json cc = nullptr;
    const std::optional<std::string> none;
    const List ids;
    const Envelope envelope{to,  cc, "bad \xff subject", "body \xc3", "", "<m@d>", none, none,
                            ids, ""};
    const std::string wire = dump_compact(envelope.to_payload());
    EXPECT_EQ(wire,
              "{\"to\":\"a@x\",\"markdown\":\"body \xef\xbf\xbd\",\"subject\":\"bad "
              "\xef\xbf\xbd subject\",\"headers\":{\"Message-ID\":\"<m@d>\"}}");
}

}  // namespace
