// One signed gateway call against a local server: each form sends what it
// signed, with the signed headers after the client's lines and the caller's
// extra lines after them, and a request refused before sending comes back
// whole.

#include "gateway/call.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../transport/tests/test_server.hpp"
#include "auth/sign.hpp"

namespace {

using namespace orvane_gateway;
using orvane_transport::testing::Connection;
using orvane_transport::testing::SeenRequest;
using orvane_transport::testing::TestServer;

using Names = std::vector<std::string>;

// Records every request; the stream path is answered as an event stream.
class GatewayCall : public ::testing::Test {
  protected:
    // The handler stores the request before it answers. A call that has received its answer can
    // therefore rely on its request being in the list.
    GatewayCall()
        : server(TestServer::each_request([this](Connection& c, const SeenRequest& r) {
              {
                  // The inner block ends the lock before the answer is written, so the mutex is
                  // not held during network output.
                  std::lock_guard lock(mutex);
                  seen.push_back(r);
              }
              if (r.target == "/stream") {
                  // An empty body is enough: the stream test looks at the status line and content
                  // type, not at events.
                  c.answer(200, "", "text/event-stream");
              } else {
                  c.answer(200, R"({"ok":true})", "application/json");
              }
          })) {}

    // Sets each field that leads to a signed line, so the full set of headers is expected. No home
    // is given, so the claim is the anchor "/ws" itself and no binding files are involved.
    Identity who() const {
        return Identity{.base_url = server.base_url(),
                        .api_key = "k",
                        .identity = "me@x",
                        .anchor = "/ws",
                        .agent_system_id = "asid",
                        .timeout_ms = 10'000};
    }
    // Returns a copy made under the lock, so a test can walk it while the server is still running.
    std::vector<SeenRequest> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }
    // Gives the first line with exactly this name. That matters for Accept, which is sent twice:
    // by the client and again among the signed headers.
    static std::string header(const SeenRequest& r, const std::string& name) {
        for (const auto& [n, v] : r.headers)
            if (n == name) return v;
        return "<absent>";
    }
    // The header names after the client's own two lines, Host and
    // Content-Length left out.
    static Names names_after_client(const SeenRequest& r) {
        Names out;
        for (const auto& [name, value] : r.headers)
            if (name != "Host" && name != "Content-Length") out.push_back(name);
        EXPECT_GE(out.size(), 2u);
        EXPECT_EQ(out[0], "X-Orvane-Client");
        EXPECT_EQ(out[1], "Accept");
        // The client's Accept has been cut off here, so an Accept left at the front of the result
        // is the one from signed_headers.
        return Names(out.begin() + 2, out.end());
    }

    std::mutex mutex;
    std::vector<SeenRequest> seen;
    // Declared last on purpose of order: members are built from top to bottom and destroyed in
    // reverse, so the mutex and the list that the handler uses exist before the server starts and
    // outlast it.
    TestServer server;
};

// The order in which signed_headers adds its lines when key, identity, anchor and agent system id
// are all set, as who() sets them.
const Names kSigned = {"Accept",          "X-Api-Identity",  "X-Api-Timestamp",
                       "X-Api-Signature", "X-Orvane-Anchor", "X-Agent-System-Id"};

Names signed_then(Names tail) {
    Names out = kSigned;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Sends one request through each of the four functions, then checks what the server received. The
// calls block one after another, so the recorded order is the order of the calls.
TEST_F(GatewayCall, EveryFormSendsWhatItSignedWithTheExtraLinesLast) {
    const Identity me = who();
    // The escaped slash in the query shows that the path is signed and sent as written: had either
    // side decoded %2F, the target or the signature below would not match.
    const Reply reply =
        request(me, "POST", "/r?q=%2F", std::string("{\"a\":1}"), {{"Content-Type", "text/plain"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.fields, orvane_base::Json({{"ok", true}}));
    auto bytes = request_bytes(me, "GET", "/b", std::nullopt);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->body, R"({"ok":true})");
    auto raw = exchange(me, "PUT", "/e", std::string("body"), {{"X-Extra", "1"}});
    ASSERT_TRUE(raw.has_value()) << raw.error().message;
    EXPECT_EQ(raw->status, 200);
    auto stream =
        open_stream(me, "/stream", {.head_ms = 5'000, .idle_ms = 5'000, .life_ms = 5'000});
    ASSERT_TRUE(stream.has_value()) << stream.error();
    EXPECT_TRUE(stream->is_event_stream());

    struct Want {
        const char* method;
        const char* target;
        const char* body;
        Names names;
    };
    const Want want[] = {
        // A body with a Content-Type named by the caller gets no other.
        {"POST", "/r?q=%2F", "{\"a\":1}", signed_then({"Content-Type"})},
        {"GET", "/b", "", kSigned},
        // The client names the JSON type of a body whose caller named none.
        {"PUT", "/e", "body", signed_then({"X-Extra", "Content-Type"})},
        {"GET", "/stream", "", kSigned},
    };
    const auto seen = requests();
    // Ends the test on a wrong count, because the loop reads four entries by index.
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const SeenRequest& r = seen[i];
        EXPECT_EQ(r.method, want[i].method) << i;
        EXPECT_EQ(r.target, want[i].target) << i;
        EXPECT_EQ(r.body, want[i].body) << i;
        EXPECT_EQ(names_after_client(r), want[i].names) << i;
        const std::string stamp = header(r, "X-Api-Timestamp");
        // Signs again from what arrived: method, target and body as the server saw them, with the
        // timestamp taken from the header because the test cannot know the clock value used. Equal
        // signatures show that nothing changed between signing and sending.
        const auto sig = orvane_auth::sign_v1("k", r.method, r.target, r.body, std::stoll(stamp));
        ASSERT_TRUE(sig.has_value());
        EXPECT_EQ(header(r, "X-Api-Signature"), sig->signature) << i;
    }
    EXPECT_EQ(header(seen[0], "Content-Type"), "text/plain");
    EXPECT_EQ(header(seen[2], "X-Extra"), "1");
    // This is the client's own line, the first of the two; the signed "application/json" line
    // comes after it.
    EXPECT_EQ(header(seen[3], "Accept"), "text/event-stream");
}

TEST_F(GatewayCall, ARequestRefusedBeforeSendingComesBackWhole) {
    Identity me = who();
    // A header value may not contain a line break, so the request fails while its headers are
    // checked, before it is sent.
    me.identity = "me@x\r\nX-Injected: 1";
    auto raw = exchange(me, "POST", "/e", std::string("{}"));
    ASSERT_FALSE(raw.has_value());
    EXPECT_TRUE(raw.error().refused);
    // The message names the header at fault, which tells a caller which field of the identity to
    // look at.
    EXPECT_NE(raw.error().message.find("X-Api-Identity"), std::string::npos) << raw.error().message;

    const Reply reply = request(me, "POST", "/e", std::string("{}"));
    EXPECT_EQ(reply.status, 0);
    // The same failure comes out of each form: as status 0 with the text in the reply, as the bare
    // text from request_bytes, and with the refused flag from exchange.
    EXPECT_EQ(reply.error, raw.error().message);
    auto bytes = request_bytes(me, "GET", "/b", std::nullopt);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), raw.error().message);
    // The server recorded nothing, which confirms from the other side that no request left the
    // client.
    EXPECT_TRUE(requests().empty());
}

}  // namespace
