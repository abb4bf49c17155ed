// Event streams against a local server: opening, reads, stalls, the life
// deadline and the ways a stream ends.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "test_server.hpp"
#include "transport/blocking.hpp"

namespace {

using namespace orvane_transport::blocking;
using orvane_transport::testing::Connection;
using orvane_transport::testing::SeenRequest;
using orvane_transport::testing::TestServer;

// It gives neither a length nor chunked coding, so the body lasts until the connection closes. A
// handler that returns after writing it therefore ends the stream.
constexpr const char* kEventHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n\r\n";

// Any other kind of chunk becomes a marker text, so a comparison with the expected bytes fails
// readably instead of throwing.
std::string data_of(const Chunk& c) {
    const auto* d = std::get_if<Chunk::Data>(&c.value);
    return d ? d->bytes : "<not data>";
}

TEST(Stream, RequestLinesAndEventStreamRecognition) {
    // Both are declared before the server, whose destructor joins the handler threads, so they
    // outlive every use the handler makes of them.
    std::mutex mutex;
    SeenRequest seen;
    TestServer server([&](Connection& c) {
        auto r = c.read_request();
        if (!r) return;
        {
            // The request is stored before the head is written. Once the client has its open
            // stream, the copy is complete, and the lock covers the access from two threads.
            std::lock_guard lock(mutex);
            seen = *r;
        }
        c.write(kEventHead);
        c.write(": ping\n\n");
    });
    const HttpConfig config = HttpConfig::make(server.base_url());
    auto stream =
        open_stream(config, "/api/v1/agent-system/pending/stream", {{"X-Api-Identity", "a@b"}},
                    {.head_ms = 60'000, .idle_ms = 5'000, .life_ms = 60'000});
    ASSERT_TRUE(stream.has_value()) << stream.error();
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->content_type(), "text/event-stream");
    EXPECT_TRUE(stream->is_event_stream());
    // The bytes come through as sent: a comment line of the event format is neither parsed nor
    // dropped.
    EXPECT_EQ(data_of(next_chunk(*stream)), ": ping\n\n");
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/api/v1/agent-system/pending/stream");
    std::vector<std::pair<std::string, std::string>> lines;
    // Host carries the port the system picked for this run, so it is left out. The rest is
    // compared in wire order, with the caller's own headers last.
    for (const auto& h : seen.headers)
        if (h.first != "Host") lines.push_back(h);
    EXPECT_EQ(lines, (decltype(lines){{"X-Orvane-Client", config.client_id},
                                      {"Accept", "text/event-stream"},
                                      {"X-Api-Identity", "a@b"}}));
}

TEST(Stream, MediaTypeIsReadWithoutRegardToCase) {
    struct Case {
        int status;
        const char* content_type;
        bool event_stream;
    };
    // An event stream needs status 200 exactly, so 201 fails even with the right type. Letter case
    // and parameters such as charset do not matter for the check, yet content_type() still returns
    // the text as it was sent.
    for (const Case k : {
             Case{200, "text/event-stream", true},
             Case{200, "Text/Event-Stream", true},
             Case{200, "text/event-stream; charset=utf-8", true},
             Case{201, "text/event-stream", false},
             Case{200, "application/json", false},
             Case{404, "text/event-stream", false},
         }) {
        TestServer server([&](Connection& c) {
            if (c.read_request()) c.answer(k.status, "", k.content_type);
        });
        auto stream = open_stream(HttpConfig::make(server.base_url()), "/s", {},
                                  {.head_ms = 10'000, .idle_ms = 1'000, .life_ms = 10'000});
        ASSERT_TRUE(stream.has_value()) << stream.error();
        EXPECT_EQ(stream->status(), k.status);
        EXPECT_EQ(stream->content_type(), k.content_type);
        EXPECT_EQ(stream->is_event_stream(), k.event_stream) << k.content_type;
    }
}

TEST(Stream, ContentTypeOutsideVisibleAsciiIsEmpty) {
    TestServer server([](Connection& c) {
        // The byte 0xE9 is outside ASCII, and the "v" after it is no hex digit, so the escape ends
        // there. The single bad byte empties the whole value instead of being cut out of it, and
        // the stream still opens.
        if (c.read_request())
            c.write("HTTP/1.1 200 OK\r\nContent-Type: text/\xe9v\r\nContent-Length: 0\r\n\r\n");
    });
    auto stream = open_stream(HttpConfig::make(server.base_url()), "/s", {},
                              {.head_ms = 10'000, .idle_ms = 1'000, .life_ms = 10'000});
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(stream->content_type(), "");
    EXPECT_FALSE(stream->is_event_stream());
}

TEST(Stream, SilenceGivesStalledThenExpiredAtTheDeadline) {
    TestServer server([](Connection& c) {
        if (!c.read_request()) return;
        c.write(kEventHead);
        // The connection has to stay open in silence. Returning here would shut it down, and the
        // client would see the end of the body instead of a stall.
        c.hold();
    });
    auto stream = open_stream(HttpConfig::make(server.base_url()), "/s", {},
                              {.head_ms = 450, .idle_ms = 100, .life_ms = 450});
    ASSERT_TRUE(stream.has_value());
    // Windows of 100 ms inside a 450 ms life: Stalled until the window that
    // reaches the deadline, then Expired for good.
    int stalled = 0;
    // Kept outside the loop so that the chunk that stopped it can be examined afterwards. With
    // prompt reads the windows end near 100, 200, 300 and 400 ms, giving about four stalls, and
    // the fifth meets the deadline. The bounds of 1 and 5 leave room for a slow machine.
    Chunk c;
    while (std::holds_alternative<Chunk::Stalled>((c = next_chunk(*stream)).value))
        ++stalled;
    EXPECT_TRUE(std::holds_alternative<Chunk::Expired>(c.value));
    EXPECT_GE(stalled, 1);
    EXPECT_LE(stalled, 5);
    EXPECT_TRUE(std::holds_alternative<Chunk::Expired>(next_chunk(*stream).value));
}

TEST(Stream, AHeadThatNeverComesFailsWithinItsOwnBoundNotTheLife) {
    TestServer server([](Connection& c) {
        // The request is read first, so connecting and sending both succeed and only the wait for
        // the head can run out.
        if (c.read_request()) c.hold();
    });
    const auto start = std::chrono::steady_clock::now();
    auto stream = open_stream(HttpConfig::make(server.base_url()), "/s", {},
                              {.head_ms = 200, .idle_ms = 100, .life_ms = 600'000});
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), "no response head within 200 ms");
    // Generous: only a wait for the whole life would come near it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// A chunked event stream that sends "abc" and then ends as the case says:
// every piece comes through, then Closed for an orderly end (and for every
// read after it), Failed with the client's message for a reset.
TEST(Stream, HowAStreamEnds) {
    struct Case {
        const char* name;
        bool orderly;
    };
    for (const Case k : {Case{"orderly end", true}, Case{"reset mid-body", false}}) {
        TestServer server([&](Connection& c) {
            if (!c.read_request()) return;
            c.write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
                "chunked\r\n\r\n");
            // One chunk: its size in hex, then that many bytes. The body is still unfinished after
            // it.
            c.write("3\r\nabc\r\n");
            if (k.orderly) {
                // A chunk of size zero marks the end of the body, which lets the client tell an
                // orderly end from a lost connection.
                c.write("0\r\n\r\n");
            } else {
                // The pause gives "abc" time to reach the client before the connection is torn
                // down. No final zero chunk has been sent, so the body is incomplete and the
                // client must report a failure.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                c.reset();
            }
        });
        auto stream = open_stream(HttpConfig::make(server.base_url()), "/s", {},
                                  {.head_ms = 60'000, .idle_ms = 5'000, .life_ms = 60'000});
        ASSERT_TRUE(stream.has_value()) << k.name;
        std::string body;
        Chunk last;
        // Pieces are joined because the client may deliver the bytes in more than one read. The
        // assignment inside the condition leaves the first chunk that is not data in last, for the
        // checks below.
        while (std::holds_alternative<Chunk::Data>((last = next_chunk(*stream)).value))
            body += data_of(last);
        EXPECT_EQ(body, "abc") << k.name;
        if (k.orderly) {
            EXPECT_TRUE(std::holds_alternative<Chunk::Closed>(last.value));
            EXPECT_TRUE(std::holds_alternative<Chunk::Closed>(next_chunk(*stream).value));
        } else {
            // ASSERT stops the test here on a wrong kind; std::get in the next check would
            // otherwise throw.
            ASSERT_TRUE(std::holds_alternative<Chunk::Failed>(last.value));
            EXPECT_FALSE(std::get<Chunk::Failed>(last.value).text.empty());
        }
    }
}

TEST(Stream, DroppingAnOpenStreamClosesItsConnection) {
    // Written by the handler's thread and polled by the test, hence atomic. It is declared before
    // the server so that it outlives that thread.
    std::atomic<bool> peer_closed = false;
    TestServer server([&](Connection& c) {
        if (!c.read_request()) return;
        c.write(kEventHead);
        // Returns on the peer's close or on a server stop. The server runs until the test ends, so
        // during the wait below only a close can set the flag.
        c.hold();
        peer_closed = true;
    });
    {
        auto stream = open_stream(HttpConfig::make(server.base_url()), "/s", {},
                                  {.head_ms = 60'000, .idle_ms = 100, .life_ms = 60'000});
        ASSERT_TRUE(stream.has_value());
    }
    // Waits at most 500 times 10 ms, about five seconds, and leaves as soon as the close is seen.
    for (int i = 0; i < 500 && !peer_closed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(peer_closed);
}

}  // namespace
