/*
 * Runs send() from configuration check to final reply against a gateway that plays scripted
 * answers, then checks the exact reply text, the posts made and what was left on disk. A test
 * scripts answers and writes files first, adjusts the request from request(), calls run() and then
 * reads back through sent_payload(), the recorded waits and the store modules. All of that state
 * lives in the fixture, so tests that loop over cases replace the gateway and clear the waits
 * where a case depends on them. A few tests call the pure helpers, such as verdict() and
 * upload_body(), directly.
 */
#include "tools/send/send.hpp"

#include <fcntl.h>

#include <deque>
#include <functional>
#include <map>
#include <regex>

#include "ident/ident.hpp"
#include "preprocess/thread.hpp"
#include "store/alias.hpp"
#include "store/attachments.hpp"
#include "store/file_layer.hpp"
#include "store/meta.hpp"
#include "store/search/search.hpp"
#include "store/store.hpp"
#include "store/thread_ledger.hpp"
#include "tools/summary.hpp"
#include "tools/tests/mail_fixture.hpp"

namespace {

using namespace orvane_tools::send;
using orvane_base::dump_compact;
using orvane_base::Json;
namespace fs = std::filesystem;
namespace meta = orvane_store::meta;

// Holds owning strings, because the views handed to post() need not outlive the call while tests
// read the posts after send() has returned.
struct Post {
    std::string path;
    std::string content_type;
    std::string body;
};

// A gateway of scripted answers per path; the last answer of a path repeats.
class ScriptedSender : public Sender {
  public:
    // Keyed by path, so upload answers and send answers are used up independently of each other,
    // whatever order the posts come in.
    std::map<std::string, std::deque<Reply>> answers;
    std::vector<Post> posts;
    // Runs inside post(), after the post is recorded and before its answer is picked. A test can
    // therefore change files or stores in the middle of a request, and a count taken with to()
    // inside the hook already includes the current post.
    std::function<void(const Post&)> on_post;

    // Replaces whatever was queued for the path; a second call does not append.
    void on(std::string_view path, std::vector<Reply> replies) {
        answers[std::string(path)] = {replies.begin(), replies.end()};
    }

    Reply post(std::string_view path, std::string_view content_type,
               std::string_view body) override {
        posts.push_back({std::string(path), std::string(content_type), std::string(body)});
        if (on_post) on_post(posts.back());
        // Indexing creates an empty queue for a path nobody scripted, which then gets the built-in
        // success. Uploads need 201 there, as a 200 counts as a failed upload. The id comes from
        // the number of posts so far, so the first post of a test is answered with "att-1".
        auto& queue = answers[std::string(path)];
        if (queue.empty())
            return Reply{path == kUploadPath ? 201 : 200,
                         Json::object({{"id", "att-" + std::to_string(posts.size())}}),
                         std::nullopt};
        // Copied before the pop, which would destroy the front element. The last answer stays
        // queued, so one scripted 503 is enough to fail all five attempts.
        Reply next = queue.front();
        if (queue.size() > 1) queue.pop_front();
        return next;
    }

    // Returns copies in posting order, so an index into the result counts posts of this path alone
    // and uploads do not shift the numbering of sends.
    std::vector<Post> to(std::string_view path) const {
        std::vector<Post> out;
        for (const Post& p : posts)
            if (p.path == path) out.push_back(p);
        return out;
    }
};

// Leaves `refused` unset, so answer(0) means that no answer came, which is retried. A request
// refused by the HTTP client has to be built as a full Reply instead.
Reply answer(int64_t status, Json body = Json::object()) {
    return Reply{status, std::move(body), std::nullopt};
}

class SendMail : public tools_test::MailDir {
  protected:
    // The base set-up has to run first: canonical() throws for a path that does not exist, so root
    // must be there already.
    void SetUp() override {
        MailDir::SetUp();
        ws = fs::canonical(root) / "ws";
        fs::create_directories(ws);
    }

    // The smallest request that goes out: a new thread, one recipient, no copies, no attachments.
    // Tests change single fields from here. Relative attachment names resolve in ws, which is both
    // the working directory and the one allowed root, and the fixed `now` decides the month
    // directory that tests look in.
    Send request() {
        Send req;
        req.mail_dir = mail_dir;
        req.binding_dir = address_dir;
        req.configured = true;
        req.has_api_key = true;
        req.base_email = "me@x.com";
        req.domain = "x.com";
        req.to = "peer@y.org";
        req.cc = nullptr;
        req.subject = "Hello";
        req.body = "Body";
        req.roots = {ws};
        req.cwd = ws;
        req.now = "2026-03-05T07:04:09";
        // Records the seconds instead of sleeping, so the retry tests finish at once and can
        // compare the whole sequence of waits.
        req.sleep = [this](uint64_t s) { waits.push_back(s); };
        return req;
    }

    Json run(const Send& req) { return send(gateway, req); }
    // `i` counts posts to the send path, with uploads left out. at() throws when fewer mails were
    // posted, so a mail that never went out fails the test here and not through a misleading empty
    // payload.
    Json sent_payload(size_t i = 0) const {
        return orvane_base::parse_json(gateway.to(kSendPath).at(i).body).value();
    }

    ScriptedSender gateway;
    std::vector<uint64_t> waits;
    fs::path ws;
};

TEST_F(SendMail, ConfigurationChecksInOrder) {
    struct Case {
        bool configured, key;
        std::string email, error;
    };
    // Each row passes one check more than the row before. The first row would fail all three
    // checks but must report the first one alone, which is what fixes their order.
    const Case cases[] = {
        {false, false, "", "orvane not configured for this profile"},
        {true, false, "", "orvane api_key not available (activation may have failed)"},
        {true, true, "", "orvane email not configured for this profile \u2014 cannot send"},
    };
    for (const Case& c : cases) {
        Send req = request();
        req.configured = c.configured;
        req.has_api_key = c.key;
        req.base_email = c.email;
        EXPECT_EQ(dump_compact(run(req)),
                  dump_compact(Json::object({{"success", false}, {"error", c.error}})));
    }
    EXPECT_TRUE(gateway.posts.empty());
    EXPECT_FALSE(fs::exists(address_dir / "meta"));
}

// A blank directory would turn into paths relative to the working directory. The test moves into
// an empty directory so that any such stray write shows up there, and sets an attachment and
// save_snapshots so that the upload and snapshot steps would have work to do. U+3000 is the
// ideographic space, so blank is meant in the Unicode sense.
TEST_F(SendMail, BlankDirectoriesAreRefusedBeforeAnyRequest) {
    put(ws / "a.txt", "alpha");
    const fs::path work = root / "cwd";
    fs::create_directories(work);
    const fs::path cwd = fs::current_path();
    fs::current_path(work);
    for (const char* blank : {"", "   ", "\u3000", "\t\n"}) {
        Send req = request();
        req.attachments = {"a.txt"};
        req.save_snapshots = true;
        req.mail_dir = blank;
        EXPECT_EQ(
            dump_compact(run(req)),
            R"({"success":false,"error":"mail_dir is required — the address's mail directory"})");
        req.mail_dir = mail_dir;
        req.binding_dir = blank;
        EXPECT_EQ(
            dump_compact(run(req)),
            R"({"success":false,"error":"binding_dir is required — the address's directory"})");
    }
    // The working directory belongs to the whole process, so it is put back for later tests. The
    // checks in the loop are EXPECTs, which do not leave the function on failure and so do not
    // skip this step.
    fs::current_path(cwd);
    EXPECT_TRUE(gateway.posts.empty());
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_TRUE(fs::is_empty(mail_dir));
}

TEST_F(SendMail, NewThreadWithoutAttachments) {
    Send req = request();
    req.agent_header = "agent-7";
    const Json reply = run(req);
    ASSERT_EQ(gateway.posts.size(), 1u);
    EXPECT_EQ(gateway.posts[0].content_type, "application/json");
    const std::string id = reply["message_id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("<[0-9a-f]{32}@x\\.com>"))) << id;
    EXPECT_EQ(gateway.posts[0].body,
              R"({"to":"peer@y.org","markdown":"Body","sender":"me@x.com","subject":"Hello",)"
              R"("headers":{"Message-ID":")" +
                  id + R"(","X-ORVane-Agent":"agent-7"}})");
    // The reply starts with the gateway's own fields, here the "id" made from the post count of 1,
    // and send()'s fields follow. log_line is JSON text inside a JSON string, so the expected
    // entry is wrapped in a Json string and dumped again to get its quotes escaped.
    EXPECT_EQ(dump_compact(reply),
              R"({"id":"att-1","success":true,"message_id":")" + id +
                  R"(","sender":"me@x.com","in_reply_to":"","references":"","cc":[],)"
                  R"("attachment_errors":[],"thread_bootstrapped":true,"log_line":)" +
                  dump_compact(Json(R"({"ts":"2026-03-05T07:04:09","dir":"outbound","from":)"
                                    R"("me@x.com","to":"peer@y.org","subj":"Hello","email_id":")" +
                                    id + R"("})")) +
                  "}");
    // The metadata record in the address directory, the alias, the summary
    // in the mail directory; no snapshot without save_snapshots.
    const Json record = meta::read(address_dir, id).value();
    EXPECT_EQ(dump_compact(record), R"({"message_id":")" + id +
                                        R"(","references":[],"thread_id":")" + id +
                                        R"(","my_orvane_addr":"me@x.com","direction":"outbound",)"
                                        R"("at":"2026-03-05T07:04:09"})");
    const auto aliases = orvane_store::Store::at(address_dir).load_aliases();
    // Records and headers hold the id with its angle brackets, while the alias file uses the bare
    // id. Taking size() - 2 characters from position 1 drops exactly the two brackets. A mail that
    // starts a thread is an alias of itself.
    const std::string bare = id.substr(1, id.size() - 2);
    EXPECT_EQ(aliases.aliases.at(bare), bare);
    const Json summary =
        orvane_tools::summary::read(orvane_tools::summary::Places{address_dir, mail_dir}, id);
    EXPECT_EQ(summary["summary"], "Subject: Hello\nStatus: awaiting response");
    EXPECT_FALSE(fs::exists(mail_dir / "202603"));
    EXPECT_TRUE(waits.empty());
}

// send() writes its fields into the gateway's answer object. A key the gateway already used keeps
// its position and gets the new value, so false becomes true and "gw" becomes the real id; an
// unknown key stays, and new keys are appended after it.
TEST_F(SendMail, AcceptedAnswerKeysKeepTheirPlace) {
    gateway.on(kSendPath, {answer(200, {{"success", false}, {"message_id", "gw"}, {"extra", 1}})});
    const Json reply = run(request());
    auto it = reply.begin();
    EXPECT_EQ(it.key(), "success");
    EXPECT_EQ(*it, true);
    EXPECT_EQ((++it).key(), "message_id");
    EXPECT_NE(*it, "gw");
    EXPECT_EQ((++it).key(), "extra");
    EXPECT_EQ((++it).key(), "sender");
}

// Attempt n waits 2^(n-1) seconds before the next one, giving 1, 2, 4 and 8. The fifth failure
// reaches the limit and is terminal without a wait, hence five posts but four waits. The metadata
// record is written before the first attempt, which is why it survives a mail that never went out.
TEST_F(SendMail, RetriesWaitOneTwoFourEightThenGiveUp) {
    gateway.on(kSendPath, {answer(503, {{"detail", "busy"}})});
    const Json reply = run(request());
    EXPECT_EQ(waits, (std::vector<uint64_t>{1, 2, 4, 8}));
    const auto posts = gateway.to(kSendPath);
    ASSERT_EQ(posts.size(), 5u);
    for (const Post& p : posts)
        EXPECT_EQ(p.body, posts[0].body);  // the same bytes, the same Message-ID
    EXPECT_EQ(dump_compact(reply),
              R"({"success":false,"error":"Send failed (terminal, HTTP 503): busy",)"
              R"("instruction":")" +
                  std::string(kTerminalInstruction) + R"(","message_id":")" +
                  reply["message_id"].get<std::string>() + R"(","attachment_errors":[]})");
    // The record stays; nothing else is written.
    EXPECT_TRUE(meta::read(address_dir, reply["message_id"].get<std::string>()));
    EXPECT_FALSE(fs::exists(address_dir / "outbound-aliases.json"));
    EXPECT_FALSE(fs::exists(mail_dir / "threads"));
}

TEST_F(SendMail, VerdictsOfEveryAnswer) {
    struct Case {
        std::vector<Reply> answers;
        std::vector<uint64_t> waits;
        std::string error;  // "" for a success
        bool duplicate;
    };
    // The waits follow the attempt number and not the status, so 429 then 502 gives 1 and 2. For
    // the 401 row an empty "error" is passed over, but a "detail" of one space is not empty and is
    // used, which explains the two spaces at the end of the text. "duplicate_send" is matched with
    // its exact case, and a 2xx is a success even when its body is an array.
    const Case cases[] = {
        {{answer(0), answer(0), answer(0), answer(0), answer(0)},
         {1, 2, 4, 8},
         "Send failed (terminal, HTTP 0): HTTP 0",
         false},
        {{answer(501)}, {}, "Send failed (terminal, HTTP 501): HTTP 501", false},
        {{answer(409, {{"error", "conflict"}})},
         {},
         "Send failed (terminal, HTTP 409): conflict",
         false},
        {{answer(413, {{"error", "too large"}, {"detail", "d"}})},
         {},
         "Send failed (terminal, HTTP 413): too large",
         false},
        {{answer(401, {{"error", ""}, {"detail", " "}})},
         {},
         "Send failed (terminal, HTTP 401):  ",
         false},
        {{answer(429), answer(502), answer(201)}, {1, 2}, "", false},
        {{answer(500), answer(504), answer(409, {{"error", "duplicate_send"}})}, {1, 2}, "", true},
        {{answer(409, {{"error", "Duplicate_send"}})},
         {},
         "Send failed (terminal, HTTP 409): Duplicate_send",
         false},
        {{answer(299, Json::array({1}))}, {}, "", false},
    };
    for (const Case& c : cases) {
        // A fresh gateway drops the posts, answers and hook of the previous row. The directories
        // on disk are not reset between rows.
        gateway = ScriptedSender();
        waits.clear();
        gateway.on(kSendPath, c.answers);
        const Json reply = run(request());
        EXPECT_EQ(waits, c.waits) << dump_compact(reply);
        if (c.error.empty()) {
            EXPECT_EQ(reply["success"], true) << dump_compact(reply);
            EXPECT_EQ(reply.contains("duplicate"), c.duplicate) << dump_compact(reply);
        } else {
            EXPECT_EQ(reply["error"], c.error);
        }
    }
}

// Edges of the wait formula that send() does not reach by itself: attempt 0 still waits 1 s, and
// attempt 200 gives the cap of 8 s where a plain shift would overflow. Attempt 5 of 5 is terminal
// because a retry needs an attempt below the limit. An array that contains "duplicate_send" is no
// object with an "error" field, so that 409 is terminal.
TEST_F(SendMail, VerdictTable) {
    EXPECT_EQ(verdict(503, {}, 0, 5).wait_seconds, 1u);
    EXPECT_EQ(verdict(503, {}, 4, 5).wait_seconds, 8u);
    EXPECT_EQ(verdict(503, {}, 200, 255).wait_seconds, 8u);
    EXPECT_EQ(verdict(503, {}, 5, 5).kind, Verdict::Terminal);
    EXPECT_EQ(verdict(409, Json::array({"duplicate_send"}), 1, 5).kind, Verdict::Terminal);
}

// The 409 answers the very first attempt, so this call cannot have been the one that sent the
// mail. The alias and summary are still stored, but no snapshot is written even with
// save_snapshots on. The reply is built afresh: the gateway's "x" is not carried over, and
// log_line is empty.
TEST_F(SendMail, DuplicateRecordsAliasAndSummaryOnly) {
    gateway.on(kSendPath, {answer(409, {{"error", "duplicate_send"}, {"x", 1}})});
    Send req = request();
    req.save_snapshots = true;
    const Json reply = run(req);
    const std::string id = reply["message_id"];
    EXPECT_EQ(dump_compact(reply), R"({"success":true,"duplicate":true,"message_id":")" + id +
                                       R"(","sender":"me@x.com","note":")" +
                                       std::string(kDuplicateNote) + R"(","log_line":""})");
    EXPECT_TRUE(fs::exists(address_dir / "outbound-aliases.json"));
    EXPECT_NE(orvane_tools::summary::read({address_dir, mail_dir}, id)["summary"], "");
    EXPECT_FALSE(fs::exists(mail_dir / "202603"));
}

// An answer that says nothing (503, or none at all), then the gateway's
// "already sent": the first attempt sent it, and no call has recorded it.
// An inbound echo of it may come while the send waits between attempts.
TEST_F(SendMail, ADuplicateAfterAnAnswerlessAttemptIsRecordedAsSent) {
    for (const bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "with an echo between the attempts" : "alone");
        // The outbound search below expects exactly one row, so the snapshot and index row of the
        // first pass have to go before the second.
        fs::remove_all(mail_dir);
        gateway = ScriptedSender();
        waits.clear();
        put(ws / "plan.txt", "the plan");
        gateway.on(kSendPath, {answer(echo ? 0 : 503), answer(409, {{"error", "duplicate_send"}})});
        if (echo) {
            gateway.on_post = [&](const Post& p) {
                // Acts on the first send attempt alone. Uploads have another path, and the current
                // post is already recorded, so the count is 1 during the first attempt and 2
                // during the second. The echo therefore lands between the attempts.
                if (p.path != kSendPath || gateway.to(kSendPath).size() != 1) return;
                const Json sent = orvane_base::parse_json(p.body).value();
                // send() makes up the Message-ID itself, so the hook has to read it from the
                // posted body before it can store an echo with the same id.
                const std::string header = sent["headers"]["Message-ID"];
                const std::string id = header.substr(1, header.size() - 2);
                put(mail_dir / "202603" / ("in-" + id + ".json"),
                    dump_compact(Json{{"message_id", id}, {"subject", "Hello"}, {"body", "echo"}}));
                // The echo is both a file and an index row under the same bare id as the outgoing
                // mail. The outbound copy must be stored beside it and not be skipped because the
                // id is already known. A failed ASSERT in here leaves the lambda and not the test.
                ASSERT_TRUE(orvane_store::search::index_row(
                    mail_dir, {id, "inbound", "2026-03-05T07:04:10", "Hello", "list@y.org", "[]",
                               "echo", "", ""}));
            };
        }
        Send req = request();
        req.save_snapshots = true;
        req.attachments = {"plan.txt"};
        const Json reply = run(req);
        EXPECT_EQ(waits, std::vector<uint64_t>{1});
        const std::string id = reply["message_id"];
        const std::string bare = id.substr(1, id.size() - 2);
        // The duplicate reply, as for any duplicate.
        EXPECT_EQ(dump_compact(reply), dump_compact(Json{{"success", true},
                                                         {"duplicate", true},
                                                         {"message_id", id},
                                                         {"sender", "me@x.com"},
                                                         {"note", kDuplicateNote},
                                                         {"log_line", ""}}));
        // Kept as an accepted mail is: alias, summary, snapshot, copy, row.
        EXPECT_EQ(orvane_store::Store::at(address_dir).load_aliases().aliases.at(bare), bare);
        EXPECT_NE(orvane_tools::summary::read({address_dir, mail_dir}, id)["summary"], "");
        const auto doc =
            orvane_base::parse_json(slurp(mail_dir / "202603" / ("out-" + bare + ".json")));
        ASSERT_TRUE(doc.has_value()) << "no outbound snapshot";
        EXPECT_EQ((*doc)["body"], "Body");
        ASSERT_EQ((*doc)["attachments"].size(), 1u);
        EXPECT_EQ(slurp((*doc)["attachments"][0].get<std::string>()), "the plan");
        const Json found = orvane_base::parse_json(orvane_store::search::search_json(
                                                       mail_dir, R"({"scope":"outbound"})"))
                               .value();
        // One outbound row must exist even though the index already held an inbound row with this
        // id.
        ASSERT_EQ(found["results"].size(), 1u) << found.dump();
        EXPECT_EQ(found["results"][0]["mid"], bare);
    }
}

// The status is 0, as when no answer came, but the `refused` text makes the failure terminal after
// one post with no wait. The error then says "local" in place of an HTTP status.
TEST_F(SendMail, RefusedBeforeSendingIsTerminalAtOnce) {
    gateway.on(kSendPath, {Reply{0, Json::object(), "only http and https URLs are fetched"}});
    const Json reply = run(request());
    EXPECT_EQ(gateway.posts.size(), 1u);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(reply["error"],
              "Send failed (terminal, local): only http and https URLs are fetched");
    EXPECT_EQ(reply["instruction"], kTerminalInstruction);
}

// The stored record decides the sender: the address that received the mail wins over an approved
// persona. References are the record's list followed by the id being answered, and the first of
// them is the thread root, kept with brackets in the metadata and bare in the alias. The blanks
// around reply_to are trimmed before the lookup and before it goes into the header.
TEST_F(SendMail, ReplyThreadsFromTheStoredRecord) {
    // The inbound mail as the inbound side records it, bare id, in meta/.
    ASSERT_TRUE(store_test::place_record(
        address_dir, meta::local_meta_payload("m1@peer", Json("<root@peer> <r2@peer>"),
                                              "me.sales@x.com", "inbound", "t")));
    Send req = request();
    req.reply_to = " m1@peer ";
    req.persona = "ignored";
    req.persona_approved = true;
    req.subject = "Re: Hello";
    const Json reply = run(req);
    const Json headers = sent_payload()["headers"];
    EXPECT_EQ(sent_payload()["sender"], "me.sales@x.com");
    EXPECT_EQ(headers["In-Reply-To"], "m1@peer");
    EXPECT_EQ(headers["References"], "<root@peer> <r2@peer> m1@peer");
    EXPECT_EQ(reply["thread_bootstrapped"], false);
    EXPECT_EQ(reply["references"], "<root@peer> <r2@peer> m1@peer");
    // The sent mail belongs to the thread of the first reference.
    const std::string id = reply["message_id"];
    EXPECT_EQ(meta::read(address_dir, id).value()["thread_id"], "<root@peer>");
    const std::string bare = id.substr(1, id.size() - 2);
    EXPECT_EQ(orvane_store::Store::at(address_dir).load_aliases().aliases.at(bare), "root@peer");
}

TEST_F(SendMail, ReplyWithoutRecordOrWithHostileIds) {
    Send req = request();
    // With no record to name the sender, the approved persona is added to the base address, "me"
    // plus ".p" before the domain. References then hold nothing but the id being answered.
    req.reply_to = "<gone@peer>";
    req.persona = "p";
    req.persona_approved = true;
    run(req);
    EXPECT_EQ(sent_payload()["sender"], "me.p@x.com");
    EXPECT_EQ(sent_payload()["headers"]["References"], "<gone@peer>");

    ASSERT_TRUE(store_test::place_record(
        address_dir, meta::local_meta_payload("ok@peer", Json::array({"<a@p>\r\nBcc: x", "<b@p>"}),
                                              "me@x.com", "inbound", "t")));
    // A stored reference with a line break is left out and the rest of the chain is kept, so a
    // peer's bad id cannot stop a reply. The agent's own reply_to below is treated differently: it
    // refuses the whole mail.
    req.reply_to = "ok@peer";
    run(req);
    EXPECT_EQ(dump_compact(sent_payload(1)["headers"]["References"]), R"("<b@p> ok@peer")");

    // The agent's own reply-to id with a line break is refused, not sent
    // unthreaded: it would add headers of its own.
    req.reply_to = "evil\r\nBcc: all@x";
    const Json reply = run(req);
    EXPECT_EQ(dump_compact(reply),
              dump_compact(Json{{"success", false},
                                {"error",
                                 "Send refused: a mail header would hold a line break "
                                 "or NUL"},
                                {"details", {"reply_to holds a carriage return (CR)"}}}));
    EXPECT_EQ(gateway.to(kSendPath).size(), 2u);

    // A reply_to of blanks adds no References, yet thread_bootstrapped is false, so that flag
    // cannot be worked out from missing References. The payload index is 2 because the refused
    // mail before it was never posted.
    req.reply_to = "   ";
    const Json blank = run(req);
    EXPECT_FALSE(sent_payload(2)["headers"].contains("References"));
    EXPECT_EQ(blank["thread_bootstrapped"], false);
}

// The "Fw:" subject empties in_reply_to, but the references are still built from the record, so a
// forward stays in the thread of the original mail.
TEST_F(SendMail, ForwardKeepsReferencesAndThreadRoot) {
    ASSERT_TRUE(store_test::place_record(
        address_dir,
        meta::local_meta_payload("m1@peer", Json("<root@peer>"), "me@x.com", "inbound", "t")));
    Send req = request();
    req.reply_to = "m1@peer";
    req.subject = "Fw: Hello";
    const Json reply = run(req);
    EXPECT_EQ(reply["in_reply_to"], "");
    EXPECT_EQ(reply["references"], "<root@peer> m1@peer");
    const std::string id = reply["message_id"];
    EXPECT_EQ(meta::read(address_dir, id).value()["thread_id"], "<root@peer>");
}

TEST_F(SendMail, AgentSummaryIsNeverOverwritten) {
    const orvane_tools::summary::Places places{address_dir, mail_dir};
    ASSERT_TRUE(store_test::place_record(
        address_dir,
        meta::local_meta_payload("m1@peer", Json("<root@peer>"), "me@x.com", "inbound", "t")));
    // The summary is stored under the id of the answered mail and read back under the id of the
    // new one. Both resolve to the same thread root, so the first summary that send() would write
    // finds the place taken and must leave it alone.
    orvane_tools::summary::write(places, "m1@peer", "Agreed on Tuesday", "t");
    Send req = request();
    req.reply_to = "m1@peer";
    const Json reply = run(req);
    EXPECT_EQ(
        orvane_tools::summary::read(places, reply["message_id"].get<std::string>())["summary"],
        "Agreed on Tuesday");
}

// Takes the place of another writer that stores a summary just before the
// send's first summary takes its name: `before` runs once, as that writer.
class SummaryStoredFirst : public orvane_store::FileLayer {
  public:
    // Puts itself in place for the whole process and keeps the layer it replaced, which the
    // destructor restores. It must therefore be a scoped object, and nested ones have to end in
    // reverse order.
    SummaryStoredFirst() : previous_(orvane_store::use_file_layer(this)) {}
    ~SummaryStoredFirst() override { orvane_store::use_file_layer(previous_); }
    // link() fails when the target name exists, so the first writer to take a name wins. Running
    // the other writer just before the real call makes send() lose that contest, which no timing
    // could do reliably.
    int link(const char* from, const char* to) override {
        if (before && std::string_view(to).find("/threads/") != std::string_view::npos) {
            // The hook is emptied before it is called. The writer it runs stores its summary
            // through this same layer, and its own link into /threads/ would otherwise start the
            // hook again without end.
            std::exchange(before, nullptr)();
        }
        return FileLayer::link(from, to);
    }
    std::function<void()> before;

  private:
    orvane_store::FileLayer* previous_;
};

TEST_F(SendMail, ASummaryStoredWhileTheMailIsSentIsKept) {
    const orvane_tools::summary::Places places{address_dir, mail_dir};
    ASSERT_TRUE(store_test::place_record(
        address_dir,
        meta::local_meta_payload("m1@peer", Json("<root@peer>"), "me@x.com", "inbound", "t")));
    // A mail that starts a thread, and a reply in one.
    for (const bool reply_in_thread : {false, true}) {
        SCOPED_TRACE(reply_in_thread ? "reply" : "new thread");
        gateway = ScriptedSender();
        SummaryStoredFirst race;
        std::string id;
        // Once the gateway has the mail, the agent stores the thread's summary.
        gateway.on_post = [&](const Post& p) {
            const std::string header =
                orvane_base::parse_json(p.body).value()["headers"]["Message-ID"];
            // A new thread is known by the id that send() has just generated, which can be read
            // from the posted body. A reply's thread can be reached through the answered mail.
            id = reply_in_thread ? "m1@peer" : header;
            // Armed from inside the post, so the other writer cannot act before the gateway has
            // the mail.
            race.before = [&] {
                EXPECT_EQ(dump_compact(orvane_tools::summary::write(places, id, "Agreed", "t")),
                          R"({"success":true})");
            };
        };
        Send req = request();
        if (reply_in_thread) req.reply_to = "m1@peer";
        const Json reply = run(req);
        ASSERT_EQ(reply["success"], true);
        // An empty hook proves that the other writer did run. It holds in the reply pass too: a
        // reply in a thread without a summary also tries to store the first one, although its
        // reply says thread_bootstrapped is false.
        EXPECT_EQ(race.before, nullptr);
        EXPECT_EQ(orvane_tools::summary::read(places, id)["summary"], "Agreed");
    }
}

TEST_F(SendMail, HeaderValuesThatWouldBreakAHeaderLineAreRefusedBeforeAnyUpload) {
    put(ws / "a.txt", "alpha");
    struct Case {
        std::function<void(Send&)> set;
        std::vector<std::string> details;
    };
    // Strings with a NUL are given an explicit length, since the constructor would otherwise stop
    // at it. A value with both CR and LF is reported once, for the CR. A tab is refused in
    // reply_to, though a subject may hold one. The last row shows that all faulty values are
    // listed, in a fixed order: subject, to, agent_header.
    const Case cases[] = {
        {[](Send& r) { r.subject = "Hi\r\nBcc: evil@x.io"; },
         {"subject holds a carriage return (CR)"}},
        {[](Send& r) { r.subject = "Hi\nthere"; }, {"subject holds a line feed (LF)"}},
        {[](Send& r) { r.subject = std::string("Hi\0", 3); }, {"subject holds a NUL byte"}},
        {[](Send& r) { r.to = "ann@y.org\r\nBcc: evil@x.io"; },
         {"to holds a carriage return (CR)"}},
        {[](Send& r) {
             r.to = Json::array({"ok@y.org", "b@y.org\nBcc: e@x.io"});
         },
         {"to holds a line feed (LF)"}},
        {[](Send& r) { r.cc = "c@y.org\r\nBcc: e@x.io"; }, {"cc holds a carriage return (CR)"}},
        {[](Send& r) { r.cc = Json::array({std::string("c@y.org\0x", 9)}); },
         {"cc holds a NUL byte"}},
        {[](Send& r) { r.agent_header = "agent\nBcc: e@x.io"; },
         {"agent_header holds a line feed (LF)"}},
        {[](Send& r) { r.reply_to = std::string("m1@peer\0x", 9); }, {"reply_to holds a NUL byte"}},
        {[](Send& r) { r.reply_to = "m1\t@peer"; }, {"reply_to holds a control character"}},
        {[](Send& r) {
             r.subject = "a\rb";
             r.to = "x@y.org\nBcc: e@x.io";
             r.agent_header = std::string("\0", 1);
         },
         {"subject holds a carriage return (CR)", "to holds a line feed (LF)",
          "agent_header holds a NUL byte"}},
    };
    for (const Case& c : cases) {
        Send req = request();
        req.attachments = {"a.txt"};
        c.set(req);
        const Json reply = run(req);
        EXPECT_EQ(dump_compact(reply),
                  dump_compact(
                      Json{{"success", false}, {"error", kHeaderRefused}, {"details", c.details}}));
    }
    // The attachment exists and would upload, so an empty post list shows that the header check
    // comes before the uploads, and the absent meta directory that it comes before the record.
    EXPECT_TRUE(gateway.posts.empty());
    EXPECT_FALSE(fs::exists(address_dir / "meta"));

    // Line breaks that trimming takes off a recipient, copy or reply-to id
    // never reach the gateway: those go out.
    Send req = request();
    req.to = "ann@y.org\r\n";
    req.cc = Json::array({"\nc@y.org"});
    req.reply_to = "m1@peer\r\n";
    EXPECT_EQ(run(req)["success"], true);
    EXPECT_EQ(sent_payload()["to"], "ann@y.org");
    EXPECT_EQ(sent_payload()["headers"]["In-Reply-To"], "m1@peer");
}

TEST_F(SendMail, UploadsAndTheirFailures) {
    put(ws / "a.txt", "alpha");
    put(ws / "b.txt", "beta");
    put(ws / "c.txt", "gamma");
    put(ws / "d.txt", "delta");
    put(ws / "e.txt", "eps");
    // One answer for each file, in order. A: "attachment_id" wins over "id". B: 200 is not the 201
    // an upload needs. C: a number is no id. D: "error" wins over "detail". E: an empty
    // "attachment_id" falls back to "id". The mail still goes out with the two ids that were
    // obtained, and the three errors are reported beside the success.
    gateway.on(kUploadPath, {answer(201, {{"attachment_id", "A"}, {"id", "ignored"}}),
                             answer(200, {{"id", "B"}}), answer(201, {{"attachment_id", 7}}),
                             answer(413, {{"error", "too big"}, {"detail", "d"}}),
                             answer(201, {{"attachment_id", ""}, {"id", "E"}})});
    Send req = request();
    req.attachments = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
    const Json reply = run(req);
    EXPECT_EQ(gateway.to(kUploadPath).size(), 5u);
    EXPECT_EQ(dump_compact(sent_payload()["attachments"]), R"([{"id":"A"},{"id":"E"}])");
    EXPECT_EQ(dump_compact(reply["attachment_errors"]),
              R"(["Upload failed for b.txt: HTTP 200","Upload failed for c.txt: no attachment id",)"
              R"("Upload failed for d.txt: too big"])");
}

TEST_F(SendMail, AllAttachmentsFailedSendsNothing) {
    put(ws / "a.txt", "alpha");
    gateway.on(kUploadPath, {answer(500)});
    Send req = request();
    req.attachments = {"a.txt"};
    EXPECT_EQ(
        dump_compact(run(req)),
        R"({"success":false,"error":"All attachments failed","details":["Upload failed for a.txt: HTTP 500"]})");
    EXPECT_TRUE(gateway.to(kSendPath).empty());
    EXPECT_FALSE(fs::exists(address_dir / "meta"));
}

// Resolution is all or nothing, unlike uploading: one missing name stops the mail before the good
// file is posted, and only the missing one is listed in the details.
TEST_F(SendMail, ResolutionFailureUploadsNothing) {
    put(ws / "a.txt", "alpha");
    Send req = request();
    req.attachments = {"a.txt", "missing.txt"};
    const Json reply = run(req);
    EXPECT_EQ(reply["error"], "Attachment resolution failed");
    EXPECT_EQ(reply["details"].size(), 1u);
    EXPECT_TRUE(gateway.posts.empty());
}

TEST(AttachmentList, ReadsArraysOfTextsAndNamesWhatElseItGot) {
    using List = std::vector<std::string>;
    // Elements come back exactly as written. Neither the blanks around a name nor an empty element
    // is removed here; that is left to whoever uses the list.
    const std::pair<std::string, List> lists[] = {
        {"", {}},
        {" \t\n\u00a0", {}},  // blank by Unicode White_Space, not JSON
        {"null", {}},
        {"[]", {}},
        {R"([" a.txt ", "", "b/c.md"])", {" a.txt ", "", "b/c.md"}},
    };
    for (const auto& [json, want] : lists) {
        const auto got = attachment_list(json);
        ASSERT_TRUE(got.has_value()) << json << ": " << got.error();
        EXPECT_EQ(*got, want) << json;
    }
    const std::pair<std::string, std::string> refused[] = {
        {R"("report.txt")", "attachments_json must be a JSON array of texts, got string"},
        {R"({"a":1})", "attachments_json must be a JSON array of texts, got object"},
        {"5", "attachments_json must be a JSON array of texts, got number"},
        {"true", "attachments_json must be a JSON array of texts, got bool"},
        {R"(["report.txt", 5])", "attachments_json element 1 must be a text, got number"},
        {R"([null])", "attachments_json element 0 must be a text, got null"},
        {R"(["a", ["b"]])", "attachments_json element 1 must be a text, got array"},
        {R"(["report.txt",])", "attachments_json is not valid JSON: "},
        {"report.txt", "attachments_json is not valid JSON: "},
    };
    for (const auto& [json, error] : refused) {
        const auto got = attachment_list(json);
        ASSERT_FALSE(got.has_value()) << json;
        // Compared as a prefix, because the JSON parser's own message follows the fixed text for
        // invalid input. Element numbers in the messages count from 0.
        EXPECT_TRUE(got.error().starts_with(error)) << json << ": " << got.error();
    }
}

TEST_F(SendMail, AnUnreadableAttachmentListIsTerminalBeforeAnyRequest) {
    put(ws / "report.txt", "r");
    Send req = request();
    // The field carries the message of a failed attachment_list() into send(), which answers with
    // a terminal failure. The reply has no message_id, since it ends before a mail is composed.
    req.unreadable_attachments = "attachments_json must be a JSON array of texts, got string";
    EXPECT_EQ(dump_compact(run(req)),
              dump_compact(Json::object(
                  {{"success", false},
                   {"error",
                    "Send failed (terminal, local): attachments_json must be a JSON array of "
                    "texts, got string"},
                   {"instruction", kTerminalInstruction}})));
    EXPECT_TRUE(gateway.posts.empty());
    EXPECT_FALSE(fs::exists(address_dir / "meta"));
    // The configuration checks still come first.
    req.configured = false;
    EXPECT_EQ(run(req)["error"], "orvane not configured for this profile");
}
TEST_F(SendMail, SizeLimitAndVanishedFiles) {
    // Exactly 10 MiB, 10,485,760 bytes, is allowed because the limit has to be exceeded. One byte
    // more is refused although the message rounds the size to "10.0 MB".
    put(ws / "exact.bin", std::string(10 * 1'048'576, 'x'));
    put(ws / "over.bin", std::string(10 * 1'048'576 + 1, 'x'));
    put(ws / "gone.txt", "soon gone");
    Send req = request();
    req.attachments = {"exact.bin", "over.bin", "gone.txt"};
    // The file vanishes between resolution and its upload.
    gateway.on_post = [&](const Post&) { fs::remove(ws / "gone.txt"); };
    const Json reply = run(req);
    EXPECT_EQ(gateway.to(kUploadPath).size(), 1u);
    EXPECT_EQ(dump_compact(reply["attachment_errors"]),
              R"(["Attachment 'over.bin' is 10.0 MB — max allowed is 10 MB",)"
              R"("Upload failed for gone.txt: unreadable file"])");
}

TEST_F(SendMail, NameThatIsNotUtf8) {
    const std::string bad = "bad\xff.txt";
    put(ws / bad, "x");
    put(ws / ("big\xfe.bin"), std::string(11 * 1'048'576, 'x'));
    gateway.on(kUploadPath, {answer(500)});
    Send req = request();
    req.attachments = {(ws / bad).string(), (ws / "big\xfe.bin").string()};
    const Json reply = run(req);
    // Two files but one upload: the 11 MiB file is stopped by the size check, and the 500 for the
    // other is not retried, as retries apply to the mail and not to its uploads.
    ASSERT_EQ(gateway.to(kUploadPath).size(), 1u);
    EXPECT_NE(gateway.to(kUploadPath)[0].body.find("filename=\"attachment\""), std::string::npos);
    // A name that is not UTF-8 cannot be shown, and the two messages replace it differently: an
    // upload uses "attachment", the size message an empty name.
    EXPECT_EQ(
        dump_compact(reply["details"]),
        R"(["Upload failed for attachment: HTTP 500","Attachment '' is 11.0 MB — max allowed is 10 MB"])");
}

TEST_F(SendMail, MultipartBytes) {
    const Multipart plain = upload_body("r\xc3\xa9port \"q\"\r\n.txt", "bytes");
    EXPECT_EQ(plain.boundary, kBoundary);
    EXPECT_EQ(plain.content_type(), "multipart/form-data; boundary=----OrvaneBoundary");
    // A delimiter line is "--" plus the boundary, which itself begins with four dashes, hence six.
    // Quote, CR and LF in the name are escaped so they cannot end the quoted value or the header
    // line, while the UTF-8 bytes of the accented letter pass unchanged.
    EXPECT_EQ(plain.body,
              "------OrvaneBoundary\r\nContent-Disposition: form-data; name=\"file\"; "
              "filename=\"r\xc3\xa9port %22q%22%0D%0A.txt\"\r\nContent-Type: "
              "application/octet-stream\r\n\r\nbytes\r\n------OrvaneBoundary--\r\n");
    // This content has a line equal to the closing delimiter, which would cut the part short after
    // "a". The content must go out unaltered, so the boundary changes instead, with 16 hex digits
    // added. The last check confirms that the new one does not occur in the content.
    const std::string hostile = "a\r\n------OrvaneBoundary--\r\nb";
    const Multipart safe = upload_body("f", hostile);
    EXPECT_TRUE(std::regex_match(safe.boundary, std::regex("----OrvaneBoundary[0-9a-f]{16}")));
    EXPECT_EQ(safe.body.find("--" + safe.boundary), 0u);
    EXPECT_NE(safe.body.find(hostile), std::string::npos);
    EXPECT_EQ(hostile.find("--" + safe.boundary), std::string::npos);
}

TEST_F(SendMail, CopiesAndSnapshotOfAnAcceptedMail) {
    put(ws / "a/notes.txt", "first");
    put(ws / "b/notes.txt", "second");
    put(ws / "c/fails.txt", "third");
    // The third upload fails, so that file must be missing from the copies, the snapshot's list
    // and its ids alike.
    gateway.on(kUploadPath, {answer(201, {{"id", "A"}}), answer(201, {{"id", "B"}}), answer(500)});
    Send req = request();
    req.save_snapshots = true;
    req.to = Json::array({"peer@y.org", "other@y.org"});
    req.attachments = {"a/notes.txt", "b/notes.txt", "c/fails.txt"};
    const Json reply = run(req);
    ASSERT_EQ(reply["success"], true);
    const std::string id = reply["message_id"];
    const std::string bare = id.substr(1, id.size() - 2);
    const fs::path attch = orvane_store::attachments::dir(mail_dir, "202603", id);
    EXPECT_EQ(slurp(attch / "notes.txt"), "first");
    // Both files are called notes.txt and share one directory per mail, so the second gets a
    // number and does not overwrite the first.
    EXPECT_EQ(slurp(attch / "notes (2).txt"), "second");
    EXPECT_FALSE(fs::exists(attch / "fails.txt"));  // it did not go out
    const Json doc =
        orvane_base::parse_json(slurp(mail_dir / "202603" / ("out-" + bare + ".json"))).value();
    EXPECT_EQ(doc["attachments"].size(), 2u);
    EXPECT_EQ(dump_compact(doc["attachment_ids"]), R"([{"id":"A"},{"id":"B"}])");
    EXPECT_EQ(doc["to"], "peer@y.org,other@y.org");
    // The sent mail is found by search.
    const Json found =
        orvane_base::parse_json(
            orvane_store::search::search_json(mail_dir, R"({"query":"Hello","scope":"outbound"})"))
            .value();
    ASSERT_EQ(found["results"].size(), 1u) << found.dump();
    EXPECT_EQ(found["results"][0]["mid"], bare);
}

TEST_F(SendMail, AnswerToTheReplyRoutesToTheRecordedSession) {
    // An inbound mail, recorded, whose thread the host bound to session S.
    ASSERT_TRUE(store_test::place_record(
        address_dir, meta::local_meta_payload("m1@peer", Json(""), "me@x.com", "inbound", "t")));
    const orvane_store::Store store = orvane_store::Store::at(address_dir);
    // The session is bound to the bare id, while the request below names the same mail in angle
    // brackets. Both forms have to lead to the same thread.
    ASSERT_TRUE(store.write_thread_edge({"m1@peer", "", "", "S", ""}));
    Send req = request();
    req.reply_to = "<m1@peer>";
    const Json reply = run(req);
    // The peer answers our reply, naming the thread as mail clients do.
    const Json answer_payload = {{"message_id", "<a2@peer>"},
                                 {"in_reply_to", reply["message_id"]},
                                 {"references", reply["references"].get<std::string>() + " " +
                                                    reply["message_id"].get<std::string>()}};
    const std::string root = orvane_ident::thread_root(answer_payload, Json::object());
    EXPECT_EQ(root, "m1@peer");
    // The callback supplies a session id for a thread that has none. Getting "S" and not "fresh"
    // shows that the edge was found under the root taken from the answer's references.
    const auto choice = store.resolve_thread(root, "", [] { return std::string("fresh"); });
    EXPECT_EQ(choice.resolution, orvane_store::thread_ledger::ThreadResolution::Followup);
    EXPECT_EQ(choice.session_id, "S");
    // And the preload of that answer finds the thread's summary.
    Json payload = answer_payload;
    ASSERT_TRUE(orvane_preprocess::thread::preload(payload, mail_dir));
    EXPECT_EQ(payload["thread_summary"], "Subject: Hello\nStatus: awaiting response");
}

TEST_F(SendMail, ControlCharactersAndBadUtf8InSubjectAndBody) {
    Send req = request();
    // Line breaks and NUL have no place in a subject (HeaderValues...); other
    // controls and a tab do, and the body may hold anything.
    req.subject = std::string("a\tb\x01\xff", 5);
    req.body = std::string("\x00\r\n\xc3", 4);
    // Snapshots are on so that these strings also pass through the stored copy, and not just the
    // request to the gateway.
    req.save_snapshots = true;
    const Json reply = run(req);
    EXPECT_EQ(reply["success"], true);
    const Json payload = sent_payload();
    EXPECT_EQ(payload["subject"], std::string("a\tb\x01\xef\xbf\xbd", 7));
    EXPECT_EQ(payload["markdown"], std::string("\0\r\n\xef\xbf\xbd", 6));
}

}  // namespace

namespace {

TEST_F(SendMail, UnreadableFileIsAnAttachmentError) {
    // A regular file whose read fails whoever reads it, root included.
    put(ws / "ok.txt", "fine");
    Send req = request();
    // On Linux this file opens, but a read from offset 0 fails because nothing is mapped at that
    // address. Removing read permission would not do, as root ignores it. It passes resolution and
    // the size check and fails when its content is read, so nothing is posted for it and the mail
    // goes out with ok.txt.
    req.attachments = {"/proc/self/mem", "ok.txt"};
    const Json reply = run(req);
    EXPECT_EQ(reply["success"], true) << dump_compact(reply);
    EXPECT_EQ(dump_compact(reply["attachment_errors"]),
              R"(["Upload failed for mem: unreadable file"])");
    EXPECT_EQ(gateway.to(kUploadPath).size(), 1u);
}

}  // namespace
