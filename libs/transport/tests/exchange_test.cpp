// The bridge against a local server: what goes on the wire, and how every
// kind of broken answer comes back.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_server.hpp"
#include "transport/blocking.hpp"

namespace {

using namespace orvane_transport::blocking;
using orvane_transport::testing::Connection;
using orvane_transport::testing::SeenRequest;
using orvane_transport::testing::TestServer;

// Records every request and answers each with the same bytes.
struct Recorder {
    // Guards `seen`, which the server's handler fills while the test thread reads it.
    std::mutex mutex;
    std::vector<SeenRequest> seen;
    // Declared last on purpose: the handler captures `this` and uses the mutex and the list, so
    // the server must be built after them and destroyed before them.
    TestServer server;
    explicit Recorder(int status = 200, std::string body = R"({"ok":true})")
        : server(
              TestServer::each_request([this, status, body](Connection& c, const SeenRequest& r) {
                  {
                      // The request is recorded before the answer goes out, so once a caller has
                      // its reply, last() and count() already include that request. The inner
                      // block drops the lock before the answer is written.
                      std::lock_guard lock(mutex);
                      seen.push_back(r);
                  }
                  c.answer(status, body, "application/json");
              })) {}
    // Returns a copy, so the caller can read it without the lock. At least one request must have
    // arrived, because back() on an empty vector is undefined.
    SeenRequest last() {
        std::lock_guard lock(mutex);
        return seen.back();
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

using Lines = std::vector<std::pair<std::string, std::string>>;

// Drops Host, whose value depends on the address of the test server, so that the remaining lines
// can be compared whole and in order.
Lines without_host(const SeenRequest& r) {
    Lines out;
    for (const auto& h : r.headers)
        if (h.first != "Host") out.push_back(h);
    return out;
}

TEST(Wire, HeaderOrderDuplicatesAndContentType) {
    Recorder gw;
    const HttpConfig config = HttpConfig::make(gw.server.base_url());
    const std::string id = config.client_id;

    // The method is given in lower case and the path without its leading slash; the wire must show
    // "POST" and "/api/v1/send".
    Reply r = request(config, "post", "api/v1/send", std::string(R"({"a":1})"),
                      {{"Accept", "text/plain"}, {"X-B", "2"}, {"X-A", "1"}, {"X-B", "3"}});
    EXPECT_EQ(r.status, 200);
    SeenRequest seen = gw.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/v1/send");
    EXPECT_EQ(seen.body, R"({"a":1})");
    // The caller's Accept is added after the client's own instead of replacing it, and both X-B
    // lines stay in place around X-A. The default Content-Type follows the caller's headers.
    // Content-Length is 7, the bytes of {"a":1}.
    EXPECT_EQ(without_host(seen), (Lines{{"X-Orvane-Client", id},
                                         {"Accept", "application/json"},
                                         {"Accept", "text/plain"},
                                         {"X-B", "2"},
                                         {"X-A", "1"},
                                         {"X-B", "3"},
                                         {"Content-Type", "application/json"},
                                         {"Content-Length", "7"}}));

    // A caller Content-Type in any case replaces the default; an empty body
    // still gets the default one.
    request(config, "PUT", "/x", std::string("k=v"), {{"CONTENT-TYPE", "text/plain"}});
    seen = gw.last();
    EXPECT_EQ(seen.method, "PUT");
    // The caller's Content-Type keeps its spelling and position, and no default line is added
    // beside it.
    EXPECT_EQ(without_host(seen), (Lines{{"X-Orvane-Client", id},
                                         {"Accept", "application/json"},
                                         {"CONTENT-TYPE", "text/plain"},
                                         {"Content-Length", "3"}}));
    // A present but empty string is a body of zero bytes, so it is announced with Content-Length
    // 0. That differs from the `{}` passed further down, which means no body at all.
    request(config, "POST", "/x", std::string(), {{"X-Empty", ""}});
    seen = gw.last();
    EXPECT_EQ(without_host(seen), (Lines{{"X-Orvane-Client", id},
                                         {"Accept", "application/json"},
                                         {"X-Empty", ""},
                                         {"Content-Type", "application/json"},
                                         {"Content-Length", "0"}}));

    // No body: no Content-Type, no Content-Length.
    request(config, " get ", "/q?x=1", {}, {});
    seen = gw.last();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/q?x=1");
    EXPECT_EQ(without_host(seen), (Lines{{"X-Orvane-Client", id}, {"Accept", "application/json"}}));
    // A method outside the usual set also goes out without a body when none is given.
    request(config, "purge", "/q", {}, {});
    EXPECT_EQ(gw.last().method, "PURGE");
    EXPECT_EQ(gw.last().body, "");

    // Every exchange went over one kept-alive connection.
    EXPECT_EQ(gw.server.connections(), 1);
}

// Every caller header goes out, an empty or blank value as an empty one
// (blanks around a value are no part of it) and any other value as given.
TEST(Wire, EmptyAndBlankHeaderValuesAreSent) {
    Recorder gw;
    const HttpConfig config = HttpConfig::make(gw.server.base_url());
    const Lines headers = {{"X-A", ""}, {"X-B", "   "}, {"X-C", " x "}, {"X-D", "\t"}};
    // The leading line break ties the match to the start of a header line, and the single string
    // also proves order and adjacency. X-C shows two blanks after the colon: one is the separator,
    // the other belongs to the value " x ".
    const std::string expected = "\r\nX-A:\r\nX-B:\r\nX-C:  x \r\nX-D:\r\n";
    EXPECT_EQ(request(config, "GET", "/h", {}, headers).status, 200);
    // Searched in the raw head, where the exact blanks around each value can be seen.
    EXPECT_NE(gw.last().head.find(expected), std::string::npos) << gw.last().head;
    // Streams must write caller headers in the same way as plain exchanges, so the same text is
    // looked for again.
    auto stream =
        open_stream(config, "/s", headers, {.head_ms = 5000, .idle_ms = 1000, .life_ms = 5000});
    ASSERT_TRUE(stream.has_value());
    EXPECT_NE(gw.last().head.find(expected), std::string::npos) << gw.last().head;
}

TEST(Wire, LargeBodiesAreSentWithoutAnExpectRoundTrip) {
    Recorder gw;
    // 3 << 20 is 3,145,728 bytes, large enough for libcurl to add an Expect header of its own
    // accord unless it is told not to.
    const std::string body(3 << 20, 'x');
    const Reply r = request(HttpConfig::make(gw.server.base_url()), "POST", "/up", body,
                            {{"Content-Type", "application/octet-stream"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(gw.last().body.size(), body.size());
    // last() returns a temporary, but the loop's range reference binds to its member and so keeps
    // the whole object alive until the loop ends.
    for (const auto& h : gw.last().headers)
        EXPECT_NE(h.first, "Expect");
}

TEST(Wire, BadHeadersFailBeforeAnythingIsSent) {
    Recorder gw;
    const HttpConfig config = HttpConfig::make(gw.server.base_url());
    // A line break in a value would end the header and start another one, and a NUL would cut a C
    // string short; hence the explicit length of 3 for that row. The later rows break the name
    // instead: a blank, a colon, nothing at all, and a line break.
    const Lines bad[] = {
        {{"X-A", "one\r\nX-Injected: 1"}},
        {{"X-A", "one\ntwo"}},
        {{"X-A", "one\rtwo"}},
        {{"X-A", std::string("a\0b", 3)}},
        {{"X A", "v"}},
        {{"X-A:", "v"}},
        {{"", "v"}},
        {{"X\nA", "v"}},
    };
    for (const auto& headers : bad) {
        // All three operations must refuse the same list. Only the presence of a message is
        // checked, not its wording.
        const Reply r = request(config, "POST", "/x", std::string("{}"), headers);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.error.has_value() && !r.error->empty());
        EXPECT_FALSE(request_bytes(config, "GET", "/x", {}, headers).has_value());
        EXPECT_FALSE(
            open_stream(config, "/s", headers, {.head_ms = 1000, .idle_ms = 1000, .life_ms = 1000})
                .has_value());
    }
    // Not even a connection was opened, so the refusals came from the client and not from the
    // server.
    EXPECT_EQ(gw.server.connections(), 0);
}

TEST(Wire, OnlyHttpAndHttpsAreFetched) {
    for (const char* base : {"file:///etc", "ftp://127.0.0.1", "gopher://x", "dict://127.0.0.1"}) {
        const Reply r = request(HttpConfig::make(base), "GET", "/passwd", {}, {});
        EXPECT_EQ(r.status, 0) << base;
        // rfind with position 0 can match only at the start, so this is a prefix test; whatever
        // follows the prefix in the message is left open.
        EXPECT_EQ(r.error->rfind("only http and https URLs are fetched", 0), 0u) << *r.error;
    }
    // An absolute path is held to the same rule through its base.
    const Reply r = request(HttpConfig::make("file://"), "GET", "/etc/passwd", {}, {});
    EXPECT_EQ(r.status, 0);
}

TEST(Wire, MalformedUrlsAreRefusedBeforeSending) {
    using orvane_transport::http::check_request;
    for (const std::string& base :
         {std::string("http://a b"), std::string("http://a\nb"), std::string("http://[zz"),
          std::string("http://x:99999"), std::string("http://a\0b", 10)}) {
        // Each URL is tried twice: directly through check_request, and through request, which must
        // report the refusal as status 0.
        EXPECT_FALSE(check_request(base + "/x", {})) << base;
        const Reply r = request(HttpConfig::make(base), "GET", "/x", {}, {});
        EXPECT_EQ(r.status, 0);
        // This is libcurl's own wording for a malformed URL, so the test depends on that text
        // staying the same.
        EXPECT_EQ(r.error, "URL using bad/illegal format or missing URL");
    }
    // The counterpart that must pass: a port, a query and a percent-escape are all legal.
    EXPECT_TRUE(check_request("http://127.0.0.1:8080/api/v1/x?a=%20b", {}));
}

TEST(Wire, RedirectsAreNotFollowed) {
    Recorder gw(302, "moved");
    const Reply r = request(HttpConfig::make(gw.server.base_url()), "GET", "/a", {}, {});
    EXPECT_EQ(r.status, 302);
    // For this status the body text serves as the error as well, and it is still available as
    // body_text.
    EXPECT_EQ(r.error, "moved");
    EXPECT_EQ(r.body_text, "moved");
    EXPECT_EQ(gw.count(), 1u);
}

TEST(Wire, InvalidUtf8IsReplacedBeforeParsing) {
    // The byte 0xFF can't occur in valid UTF-8. The parsed reply shows U+FFFD in its place, while
    // request_bytes must hand back the original byte.
    Recorder gw(200, "{\"name\":\"a\xff\"}");
    const Reply r = request(HttpConfig::make(gw.server.base_url()), "GET", "/", {}, {});
    EXPECT_EQ(r.fields["name"], "a\uFFFD");
    auto raw = request_bytes(HttpConfig::make(gw.server.base_url()), "GET", "/", {}, {});
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->body, "{\"name\":\"a\xff\"}");
}

TEST(Wire, BytesAreAResultForEveryStatus) {
    for (const int status : {404, 500}) {
        // The body starts with a NUL, so its length of 6 is given explicitly here and in the
        // comparison. A body treated as a C string would come back empty.
        Recorder gw(status, std::string("\x00\x01 raw", 6));
        auto raw = request_bytes(HttpConfig::make(gw.server.base_url()), "GET", "/f", {}, {});
        // An HTTP error status is still a completed exchange: the value holds the status and the
        // body, and the error side is left for exchanges that failed.
        ASSERT_TRUE(raw.has_value()) << raw.error();
        EXPECT_EQ(raw->status, status);
        EXPECT_EQ(raw->body, std::string("\x00\x01 raw", 6));
    }
}

// Servers that break the exchange: each ends as status 0 with a message, and
// request_bytes returns the same as a failure.
TEST(Faults, BrokenAnswersGiveStatusZero) {
    struct Case {
        const char* name;
        std::function<void(Connection&, const SeenRequest&)> serve;
    };
    const Case cases[] = {
        {"reset mid-body",
         [](Connection& c, const SeenRequest&) {
             // The head promises 100 bytes but only 11 follow, so the client can't take the
             // partial body for a whole one. Here the connection is reset; the next case sends the
             // same bytes and simply closes.
             c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
             c.reset();
         }},
        {"closed mid-body",
         [](Connection& c, const SeenRequest&) {
             c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
         }},
        {"stalls before the head", [](Connection& c, const SeenRequest&) { c.hold(); }},
        {"trickles past the time-out",
         [](Connection& c, const SeenRequest&) {
             c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
             // One byte every 20 ms would need more than half an hour for 100,000 bytes. Data
             // keeps arriving, so only a limit on the total time can end this exchange. The loop
             // stops when a write fails because the client has gone.
             while (c.write("x")) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
             }
         }},
        {"garbage head",
         [](Connection& c, const SeenRequest&) { c.write("NOT HTTP AT ALL\r\n\r\n"); }},
    };
    for (const auto& kase : cases) {
        // Each case gets a server of its own, so no connection or leftover state passes from one
        // fault to the next.
        TestServer server([&](Connection& c) {
            if (auto r = c.read_request()) kase.serve(c, *r);
        });
        // The 300 ms limit is what ends the stalling and trickling cases, and it keeps the test
        // short.
        const HttpConfig config = HttpConfig::make(server.base_url()).with_timeout_ms(300);
        const Reply r = request(config, "GET", "/", {}, {});
        EXPECT_EQ(r.status, 0) << kase.name;
        EXPECT_TRUE(r.error.has_value() && !r.error->empty()) << kase.name;
        EXPECT_TRUE(r.fields.empty()) << kase.name;
        EXPECT_FALSE(r.body_text.has_value()) << kase.name;
        // A second exchange meets the same fault, since the handler serves each connection alike.
        EXPECT_FALSE(request_bytes(config, "GET", "/", {}, {}).has_value()) << kase.name;
    }
}

// A gateway that answers the first request of a connection and closes it
// after reading the second, the way a keep-alive connection dies under a
// request. The cut exchange fails as cut and is never sent again, whichever
// operation made it; the next exchange goes out on a fresh connection.
TEST(Faults, ARequestCutOnAReusedConnectionIsNotSentAgain) {
    constexpr const char* kCut = "the connection was closed before the answer arrived";
    struct Case {
        const char* name;
        // Brings the three operations to one form: the error text, or nullopt if the exchange
        // unexpectedly succeeded, which then compares unequal to kCut.
        std::function<std::optional<std::string>(const HttpConfig&)> failure;
    };
    const Case cases[] = {
        {"request",
         [](const HttpConfig& config) {
             const Reply r = request(config, "POST", "/cut", std::string("{}"), {});
             EXPECT_EQ(r.status, 0);
             EXPECT_TRUE(r.fields.empty());
             return r.error;
         }},
        {"request_bytes",
         [](const HttpConfig& config) -> std::optional<std::string> {
             auto r = request_bytes(config, "POST", "/cut", std::string("{}"), {});
             if (r) return std::nullopt;
             return r.error();
         }},
        {"open_stream",
         [](const HttpConfig& config) -> std::optional<std::string> {
             auto r = open_stream(config, "/cut", {},
                                  {.head_ms = 5000, .idle_ms = 1000, .life_ms = 5000});
             if (r) return std::nullopt;
             return r.error();
         }},
    };
    for (const auto& kase : cases) {
        std::mutex mutex;
        std::vector<std::string> targets;
        TestServer server([&](Connection& c) {
            // `n` counts the requests of one connection. /first is n = 0 and is answered, /cut is
            // n = 1 and is read but not answered. A resend on a fresh connection would be n = 0
            // again and would get a 200, so it would show up both as a success and as a third
            // target.
            for (int n = 0; auto r = c.read_request(); ++n) {
                {
                    std::lock_guard lock(mutex);
                    targets.push_back(r->target);
                }
                if (n == 1) return;  // read, then the connection closes unanswered
                c.answer(200, R"({"ok":true})", "application/json");
            }
        });
        // Long enough that the closed connection, not the time-out, ends the exchange.
        const HttpConfig config = HttpConfig::make(server.base_url()).with_timeout_ms(5'000);
        // This exchange must come first: it leaves a kept-alive connection behind for /cut to
        // reuse. Without it, /cut would be the first request on its connection and would be
        // answered.
        EXPECT_EQ(request(config, "POST", "/first", std::string("{}"), {}).status, 200)
            << kase.name;
        EXPECT_EQ(kase.failure(config), kCut) << kase.name;
        {
            std::lock_guard lock(mutex);
            // /cut appears exactly once: the server did read it, and no second copy followed.
            EXPECT_EQ(targets, (std::vector<std::string>{"/first", "/cut"})) << kase.name;
        }
        // The refusal belongs to the one exchange and not to the client: the same config works
        // again at once, on a connection where the count restarts at 0.
        EXPECT_EQ(request(config, "GET", "/after", {}, {}).status, 200) << kase.name;
        std::lock_guard lock(mutex);
        EXPECT_EQ(targets.back(), "/after") << kase.name;
    }
}

TEST(Faults, UnreachableGateway) {
    // Port 9 (discard) on loopback has no listener here.
    const Reply r = request(HttpConfig::make("http://127.0.0.1:9"), "GET", "/", {}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.error.has_value());
}

TEST(Faults, BodiesOverTheLimitEndTheExchange) {
    TestServer server([](Connection& c) {
        if (!c.read_request()) return;
        // The announced 300,000,000 bytes exceed the limit of 256 MiB, which is 268,435,456 bytes.
        // The server keeps writing 1 MiB blocks until a write fails, so it is the client that has
        // to end the exchange.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n");
        const std::string block(1 << 20, 'x');
        while (c.write(block)) {
        }
    });
    // A generous time-out, so that the size limit is reached first and its message is the one
    // reported.
    const HttpConfig config = HttpConfig::make(server.base_url()).with_timeout_ms(60'000);
    const Reply r = request(config, "GET", "/huge", {}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "the response body is larger than 256 MiB");
}

TEST(Concurrency, NameLookupsRunOffTheCallingExchange) {
    // A resolver of its own per lookup: a slow name server never holds up
    // another caller's exchange.
    ASSERT_NE(runtime(), nullptr);
    // The feature bit tells whether the libcurl in use resolves names asynchronously. It is a
    // property of the library's build, so it is read directly instead of timing a slow lookup.
    EXPECT_NE(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_ASYNCHDNS, 0);
}

TEST(Concurrency, AStalledExchangeHoldsUpNoOtherCaller) {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    TestServer server(TestServer::each_request([&](Connection& c, const SeenRequest& r) {
        // Only /slow waits. The predicate covers spurious wake-ups and a release that came before
        // the wait began, and the 10-second cap lets the handler finish even if no release comes.
        // The lock is gone before the answer is written.
        if (r.target == "/slow") {
            std::unique_lock lock(mutex);
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        }
        c.answer(200, R"({"path":")" + r.target + "\"}", "application/json");
    }));
    const HttpConfig config = HttpConfig::make(server.base_url());
    std::thread slow([&] {
        const Reply r = request(config, "GET", "/slow", {}, {});
        EXPECT_EQ(r.status, 200);
    });
    // Answered while /slow is still held on its own connection.
    std::vector<std::thread> fast;
    for (int i = 0; i < 4; ++i) {
        fast.emplace_back([&] { EXPECT_EQ(request(config, "GET", "/fast", {}, {}).status, 200); });
    }
    // The fast callers are joined before the release; the other way round, nothing would be held
    // while they run.
    for (auto& t : fast)
        t.join();
    {
        // Set under the mutex the handler waits with, so the change can't slip in between its
        // check of the predicate and its going to sleep.
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    slow.join();
}

TEST(Concurrency, ManyCallersShareOneClientAndItsConnections) {
    // Callers on several threads take connections from one client's pool and
    // give them back, again and again: every answer is the caller's own.
    Recorder gateway;
    const HttpConfig config = HttpConfig::make(gateway.server.base_url());
    constexpr int kThreads = 8, kEach = 25;
    std::atomic<int> answered = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; the shared
        // counters and the config are captured by reference and outlive the joins below.
        callers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The path is unique to one thread and one round, such as "/c3-17".
                const std::string path = "/c" + std::to_string(t) + "-" + std::to_string(i);
                const auto bytes = request_bytes(config, "GET", path, {}, {});
                if (bytes && bytes->status == 200) answered += 1;
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    // 8 threads with 25 requests each make 200 answers. The server's own count must also be 200,
    // so no request was lost or sent twice.
    EXPECT_EQ(answered, kThreads * kEach);
    EXPECT_EQ(gateway.count(), static_cast<size_t>(kThreads * kEach));
    // Kept alive and shared: far fewer connections than requests.
    EXPECT_LT(gateway.server.connections(), kThreads * kEach / 2);
}

}  // namespace
