/*
 * Checks the record kept of a sent mail: a JSON file in a month directory, copies of the
 * attachments, text twins of the readable ones, and the row that search finds. The fixture
 * supplies a mail directory and a ready request; each snapshot test adds what the send produced in
 * a Snapshot, calls outbound_snapshot and reads the results back from disk or through search. The
 * helpers month_of and attachments_md are also tested directly.
 */
#include "tools/send/outbound.hpp"

#include "store/search/search.hpp"
#include "tools/tests/mail_fixture.hpp"

namespace {

using namespace orvane_tools::send;
using orvane_base::dump_compact;
using orvane_base::Json;
namespace fs = std::filesystem;

TEST(OutboundMonth, FirstSixDigitsOfTheFirstSevenCharacters) {
    // The window is seven characters, not bytes: in the row with the two-byte letter, seven bytes
    // would hold only five digits and give "000000". That literal is split because a hex escape
    // would otherwise swallow the digits after it. "2026/3/5" fails since "2026/3/" has five
    // digits.
    const std::pair<std::string, std::string> cases[] = {
        {"2026-03-05T07:04:09", "202603"},
        {"", "000000"},
        {"2026/3/5", "000000"},
        {"202603", "202603"},
        {"2026031", "202603"},
        {"x2026-03", "000000"},
        {"\xc3\xa9"
         "202603",
         "202603"},
        {"12-34-56", "000000"},
        {"1234567", "123456"},
    };
    for (const auto& [now, month] : cases)
        EXPECT_EQ(month_of(now), month) << now;
}

class Outbound : public tools_test::MailDir {
  protected:
    Send request() const {
        Send req;
        req.mail_dir = mail_dir;
        req.binding_dir = address_dir;
        req.to = "a@x, b@y";
        req.cc = Json::array({"c@z", "d@w"});
        req.subject = "Report";
        req.body = "See **attached**";
        req.now = "2026-03-05T07:04:09";
        return req;
    }
    // The month comes from the request's time, and the file name is the Message-ID without its
    // angle brackets.
    fs::path snapshot_file() const { return mail_dir / "202603/out-abc@d.json"; }
    // A text that does not parse makes value() throw, which fails the test at once.
    static Json parse(const std::string& text) { return orvane_base::parse_json(text).value(); }
};

TEST_F(Outbound, WithoutAttachments) {
    const std::vector<std::string> none;
    outbound_snapshot(request(), Snapshot{"<abc@d>", "me@x.com", none, none, "", ""});
    // The whole text is compared, so key order and the two-space indent are part of the format.
    // Recipients are joined with a bare comma but copies with comma and space, and there is no
    // "attachments_md" key without twins.
    EXPECT_EQ(slurp(snapshot_file()),
              "{\n  \"message_id\": \"<abc@d>\",\n  \"direction\": \"outbound\",\n  \"sender\": "
              "\"me@x.com\",\n  \"to\": \"a@x,b@y\",\n  \"cc\": \"c@z, d@w\",\n  \"subject\": "
              "\"Report\",\n  \"body\": \"See **attached**\",\n  \"attachments\": [],\n  "
              "\"attachment_ids\": [],\n  \"in_reply_to\": \"\",\n  \"references\": \"\",\n  "
              "\"sent_at\": \"2026-03-05T07:04:09\"\n}");
    // Only the owner may read or write the file.
    EXPECT_EQ(mode_of(snapshot_file()), 0600u);
    // The row: bare mid, recipients then copies, no thread id.
    const std::string reply = orvane_store::search::search_json(mail_dir, R"({"query":"Report"})");
    const Json hits = parse(reply)["results"];
    ASSERT_EQ(hits.size(), 1u) << reply;
    EXPECT_EQ(hits[0]["mid"], "abc@d");
    EXPECT_EQ(hits[0]["dir"], "outbound");
    EXPECT_EQ(hits[0]["thread_id"], "");
    EXPECT_EQ(hits[0]["from"], "me@x.com");
    EXPECT_EQ(hits[0]["to"], Json::array({"a@x", "b@y", "c@z", "d@w"}));
}

// Two sources share the name notes.TXT, so the second copy becomes "notes (2).TXT" instead of
// overwriting the first. The binary file is copied as well but gets no twin.
TEST_F(Outbound, CopiesTwinsAndDistinctNames) {
    put(root / "one/notes.TXT", "line ``` one\n\n");
    put(root / "two/notes.TXT", "second");
    put(root / "bin.dat", std::string("\0\1", 2));
    const std::vector<std::string> paths = {(root / "one/notes.TXT").string(),
                                            (root / "two/notes.TXT").string(),
                                            (root / "bin.dat").string()};
    const std::vector<std::string> ids = {"i1", "i2", "i3"};
    Send req = request();
    req.cc = nullptr;
    outbound_snapshot(req, Snapshot{"<abc@d>", "me@x.com", paths, ids, "<p@x>", "<r@x> <p@x>"});
    // In the directory name the "@" of the id becomes "_", while the JSON file's name keeps it.
    const fs::path attch = mail_dir / "202603/attch/abc_d";
    EXPECT_EQ(slurp(attch / "notes.TXT"), "line ``` one\n\n");
    EXPECT_EQ(slurp(attch / "notes (2).TXT"), "second");
    EXPECT_EQ(slurp(attch / "bin.dat"), std::string("\0\1", 2));
    const Json doc = parse(slurp(snapshot_file()));
    EXPECT_EQ(doc["cc"], "");
    // The record points at the copies, not at the source files.
    EXPECT_EQ(doc["attachments"],
              Json::array({(attch / "notes.TXT").string(), (attch / "notes (2).TXT").string(),
                           (attch / "bin.dat").string()}));
    EXPECT_EQ(dump_compact(doc["attachment_ids"]), R"([{"id":"i1"},{"id":"i2"},{"id":"i3"}])");
    EXPECT_EQ(doc["in_reply_to"], "<p@x>");
    EXPECT_EQ(doc["references"], "<r@x> <p@x>");
    // The first text contains three backticks, so its fence grows to four and cannot be closed
    // early. Trailing newlines are dropped and the language tag is the extension in lower case.
    EXPECT_EQ(dump_compact(doc["attachments_md"]),
              R"([{"name":"notes.TXT","text":"````txt\nline ``` one\n````"},)"
              R"({"name":"notes (2).TXT","text":"```txt\nsecond\n```"}])");
    // The word "second" occurs only in an attachment, not in subject or body, so this hit shows
    // that the twin's text is searchable.
    const Json hit =
        parse(orvane_store::search::search_json(mail_dir, R"({"query":"second"})"))["results"][0];
    EXPECT_EQ(hit["matched_in"], "attachment");
}

// Ids and copied paths can differ in number after a failed copy, so a reader must not pair them by
// index.
TEST_F(Outbound, AFailedCopyIsLeftOutButItsIdStays) {
    const std::vector<std::string> paths = {(root / "vanished.txt").string()};
    const std::vector<std::string> ids = {"i1"};
    outbound_snapshot(request(), Snapshot{"<abc@d>", "me@x.com", paths, ids, "", ""});
    const Json doc = parse(slurp(snapshot_file()));
    EXPECT_EQ(doc["attachments"], Json::array());
    EXPECT_EQ(dump_compact(doc["attachment_ids"]), R"([{"id":"i1"}])");
    EXPECT_FALSE(doc.contains("attachments_md"));
}

TEST_F(Outbound, TwinRules) {
    // The limit is inclusive: a file of exactly that size gets a twin, one byte more does not.
    put(root / "at_limit.md", std::string(kOutboundTwinLimit, 'a'));
    put(root / "over.md", std::string(kOutboundTwinLimit + 1, 'a'));
    put(root / ".conf", "dot only");
    put(root / "noext", "x");
    put(root / "x.pdf", "x");
    put(root / "c.Conf", "k = v  \n");
    put(root / "bad.rst", "\xff");
    const auto twins = attachments_md(
        {(root / "at_limit.md").string(), (root / "over.md").string(), (root / ".conf").string(),
         (root / "noext").string(), (root / "x.pdf").string(), (root / "c.Conf").string(),
         (root / "missing.txt").string(), (root / "bad.rst").string()});
    // Three of the eight inputs remain, in input order. ".conf" is a name without an extension,
    // "noext" and the PDF do not qualify, and the missing file is skipped silently.
    ASSERT_EQ(twins.size(), 3u);
    EXPECT_EQ(twins[0]["name"], "at_limit.md");
    EXPECT_EQ(dump_compact(twins[1]), R"({"name":"c.Conf","text":"```conf\nk = v\n```"})");
    EXPECT_EQ(twins[2]["text"], "```rst\n\xef\xbf\xbd\n```");
}

TEST_F(Outbound, UnwritableMailDirectoryLeavesNothingAndDoesNotThrow) {
    // A plain file in the directory's place makes creation fail whatever the user's permissions
    // are.
    put(mail_dir / "202603", "a file where the month directory goes");
    const std::vector<std::string> none;
    outbound_snapshot(request(), Snapshot{"<abc@d>", "me@x.com", none, none, "", ""});
    EXPECT_EQ(slurp(mail_dir / "202603"), "a file where the month directory goes");
}

}  // namespace
