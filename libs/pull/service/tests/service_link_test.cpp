// The pull service over the gateway link against the Node gateway double:
// how long one advance may block, as a host meets it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "pull/service/hosted.hpp"
#include "pull/service/service.hpp"
#include "pull/tests/gateway_double.hpp"

namespace {

using namespace orvane_pull::service;
using namespace orvane_pull::link;
using pull_test::GatewayDouble;
using pull_test::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kStream = "/api/v1/agent-system/pending/stream";

class ServiceOverGateway : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gw.running()) GTEST_SKIP() << "node is not available to run the gateway double";
    }
    ServiceConfig config(Mode mode) const {
        ServiceConfig c = ServiceConfig::make(gw.url(), "");
        c.identity = "me@x";
        c.mode = mode;
        c.interval_ms = 300;
        c.timeout_ms = 10'000;
        c.ping_timeout_ms = 5'000;
        return c;
    }
    static PullService<HttpLink> service(ServiceConfig c, uint64_t life_ms = kStreamLifeMs) {
        HttpLink link = gateway_link(c);
        link.with_stream_life_ms(life_ms);
        return PullService<HttpLink>(std::move(c), std::move(link));
    }
    // The gateway requests so far, by kind, in arrival order.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const Json& r : gw.requests()) {
            const std::string path = r["path"].get<std::string>();
            if (path == kStream) {
                out.emplace_back("stream");
            } else if (path == kPendingPath) {
                out.emplace_back("poll");
            } else if (path == kAckPath) {
                out.emplace_back("ack");
            } else {
                out.push_back(r["method"].get<std::string>() + " " + path);
            }
        }
        return out;
    }

    GatewayDouble gw;
};

// The probe is answered, then the gateway takes the stream request and says
// nothing: the opening gives up after the request time-out, as a lost stream,
// and the call answers the back-off instead of waiting out a stream's life.
TEST_F(ServiceOverGateway, AStreamOpenThatIsNeverAnsweredEndsWithinTheTimeOut) {
    for (const Mode mode : {Mode::Stream, Mode::Auto}) {
        gw.reset();
        gw.on("GET", kStream,
              Json::array({Json{{"sse", Json::array()}, {"end", false}}, Json{{"hold", true}}}));
        ServiceConfig c = config(mode);
        c.timeout_ms = 500;
        c.ping_timeout_ms = 500;
        auto s = service(c);
        const auto start = Clock::now();
        const Step step = s.advance();
        // Generous, so a slow machine passes; the fault waited 330 s.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
        const auto* idle = std::get_if<step::Idle>(&step);
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(idle->ms, 1'000u);
        EXPECT_EQ(calls(), (std::vector<std::string>{"stream", "stream"}));
    }
}

// A gateway that drips bytes that never finish a frame: one advance reads
// the stream until its life runs out, then answers a wait of 0 ms; the next
// advance opens the new stream and makes the catch-up poll. Without the wait
// the call went on reading for good.
TEST_F(ServiceOverGateway, OneAdvanceReadsAStreamForOneLifeAtMost) {
    constexpr uint64_t kLifeMs = 800;
    for (const Mode mode : {Mode::Stream, Mode::Auto}) {
        SCOPED_TRACE(mode == Mode::Stream ? "by stream" : "auto");
        gw.reset();
        // A byte every 100 ms, well within the ping time-out.
        const Json quiet = {{"sse", Json(std::vector<std::string>(60, "x"))},
                            {"frameDelayMs", 100},
                            {"end", false}};
        // The probe, two openings, then a stream that ends at once: a call
        // that read on past the second life would meet it as a loss.
        gw.on("GET", kStream,
              Json::array({quiet, quiet, quiet, Json{{"sse", Json::array()}, {"end", true}}}));
        ServiceConfig c = config(mode);
        c.ping_timeout_ms = 2'000;
        auto s = service(c, kLifeMs);

        const auto start = Clock::now();
        Step step = s.advance();
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kLifeMs));
        const auto* idle = std::get_if<step::Idle>(&step);
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(idle->ms, 0u);
        EXPECT_EQ(calls(), (std::vector<std::string>{"stream", "stream"}));

        step = s.advance();
        idle = std::get_if<step::Idle>(&step);
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(idle->ms, 0u);
        EXPECT_EQ(calls(), (std::vector<std::string>{"stream", "stream", "stream", "poll"}));
    }
}

// A quiet gateway, whose stream sends keep-alives only, as a real mailbox's
// does most of the time: each keep-alive ends the call with a wait of 0 ms,
// and the next call reads on from the same stream. A host thus gets a step
// once per keep-alive, in which it can stop or end its thread; the call read
// one keep-alive after another until the stream's life was over.
TEST_F(ServiceOverGateway, EveryKeepAliveEndsTheCall) {
    for (const Mode mode : {Mode::Stream, Mode::Auto}) {
        SCOPED_TRACE(mode == Mode::Stream ? "by stream" : "auto");
        gw.reset();
        const Json quiet = {{"sse", Json(std::vector<std::string>(600, ": ping\n\n"))},
                            {"frameDelayMs", 100},
                            {"end", false}};
        gw.on("GET", kStream, Json::array({quiet, quiet, Json{{"sse", Json::array()}}}));
        // A life far beyond the few keep-alives read here.
        auto s = service(config(mode), 20'000);
        for (int i = 0; i < 4; ++i) {
            const Step step = s.advance();
            const auto* idle = std::get_if<step::Idle>(&step);
            ASSERT_NE(idle, nullptr) << i;
            EXPECT_EQ(idle->ms, 0u) << i;
        }
        // The probe and one stream: no keep-alive ended the stream.
        EXPECT_EQ(calls(), (std::vector<std::string>{"stream", "stream"}));
        EXPECT_EQ(s.stats(), ServiceStats{});
    }
}

// The JSON text of a batch: one mail, one delivery of it to me@x.
std::string batch_text(int id, const std::string& mail) {
    return R"({"body":)" + mail + R"(,"deliveries":[{"id":)" + std::to_string(id) +
           R"(,"email":"me@x","headers":{}}]})";
}

// One of three mails in a frame or a poll answer holds what the JSON reader
// cannot take as it stands: half of a surrogate pair, as JavaScript writes a
// string cut between the halves; a member nested 600 levels deep; a number
// beyond a double. The whole frame or answer was refused, and the gateway
// handed the three out again first, for good. Now each of the three reaches
// the host and is acknowledged, the odd one whole but for its odd value.
TEST_F(ServiceOverGateway, NoMailTheReaderCannotHoldBlocksTheOthers) {
    const auto nested = [](int levels, std::string_view inner) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += R"({"a":)";
        return text + std::string(inner) + std::string(static_cast<std::size_t>(levels), '}');
    };
    struct Case {
        const char* name;
        std::string mail;  // the JSON text of the second mail
        std::string subject;
        Json x;  // what its member "x" reads as
    };
    // The mail stands four levels down in the frame or answer, so the
    // member's objects stand at levels 5 to 512; the next one reads as null.
    const std::vector<Case> cases = {
        {"half an emoji", R"({"subject":"cut \ud83d","to":"me@x","x":"\ude00!"})",
         "cut \xEF\xBF\xBD", Json("\xEF\xBF\xBD!")},
        {"600 levels", R"({"subject":"deep","to":"me@x","x":)" + nested(600, "1") + "}", "deep",
         *orvane_base::parse_json(nested(508, "null"))},
        {"a number beyond a double", R"({"subject":"big","to":"me@x","x":-1e400})", "big", Json()},
    };
    const auto plain = [](int n) {
        return R"({"subject":"mail )" + std::to_string(n) + R"(","to":"me@x"})";
    };
    for (const Case& odd : cases) {
        const std::string batches = "[" + batch_text(1, plain(1)) + "," + batch_text(2, odd.mail) +
                                    "," + batch_text(3, plain(3)) + "]";
        for (const Mode mode : {Mode::Stream, Mode::Poll}) {
            SCOPED_TRACE(std::string(odd.name) +
                         (mode == Mode::Stream ? " in a frame" : " by poll"));
            gw.reset();
            if (mode == Mode::Stream) {
                const std::string frame = "event: mail\ndata: {\"batches\":" + batches + "}\n\n";
                gw.on("GET", kStream, Json{{"sse", Json::array({frame})}, {"end", false}});
            } else {
                gw.on("POST", std::string(kPendingPath),
                      Json::array({Json{{"body", "{\"batches\":" + batches + "}"},
                                        {"headers", {{"Content-Type", "application/json"}}}},
                                   Json{{"json", {{"batches", Json::array()}}}}}));
                gw.on("GET", kStream, Json{{"status", 404}});
            }
            ServiceConfig c = config(mode);
            c.ping_timeout_ms = 1'000;  // the stream falls silent after the frame
            auto s = service(c);
            std::vector<uint64_t> delivered;
            for (int i = 0; i < 12 && delivered.size() < 3; ++i) {
                const Step step = s.advance();
                const auto* d = std::get_if<step::Deliver>(&step);
                if (!d) continue;
                const Json& payload = d->envelope.payload;
                delivered.push_back(d->envelope.delivery_id);
                if (d->envelope.delivery_id == 2) {
                    EXPECT_EQ(payload["subject"], odd.subject);
                    EXPECT_EQ(payload["to"], "me@x");
                    EXPECT_EQ(payload["x"], odd.x);
                }
                ASSERT_TRUE(s.feed_json(R"({"status":"accepted"})"));
            }
            EXPECT_EQ(delivered, (std::vector<uint64_t>{1, 2, 3}));
            // The batch's acknowledgement goes out with the next step.
            (void)s.advance();
            std::vector<std::string> acks;
            for (const Json& r : gw.requests())
                if (r["path"] == kAckPath) acks.push_back(r["body"].get<std::string>());
            EXPECT_EQ(acks, std::vector<std::string>{R"({"ids":[1,2,3]})"});
        }
    }
}

// A mail frame above the old 16 MiB frame cap, by stream only: delivered once
// and acknowledged, although the gateway sends it again on every new stream.
TEST_F(ServiceOverGateway, ATwentyMebibyteMailFrameIsDeliveredOnceAndAcknowledged) {
    const std::string text(std::size_t{20} << 20, 'x');
    const Json mail = {{"subject", "big"}, {"from", "ann@x.io"}, {"to", "me@x"}, {"body", text}};
    const Json batches = Json::array(
        {Json{{"body", mail},
              {"deliveries",
               Json::array({Json{{"id", 7}, {"email", "me@x"}, {"headers", Json::object()}}})}}});
    const std::string frame =
        "event: mail\ndata: " + orvane_base::dump_compact(Json{{"batches", batches}}) + "\n\n";
    ASSERT_GT(frame.size(), std::size_t{20} << 20);
    gw.on("GET", kStream, Json{{"sse", Json::array({frame})}, {"end", false}});
    ServiceConfig c = config(Mode::Stream);
    c.ping_timeout_ms = 1'000;
    auto s = service(c);

    int delivered = 0;
    int idles = 0;
    for (int i = 0; i < 8 && idles < 3; ++i) {
        const Step step = s.advance();
        if (const auto* d = std::get_if<step::Deliver>(&step)) {
            ++delivered;
            EXPECT_EQ(d->envelope.delivery_id, 7u);
            const Json* body = orvane_base::member(d->envelope.payload, "body");
            ASSERT_NE(body, nullptr);
            EXPECT_EQ(*body, Json(text));
            ASSERT_TRUE(s.feed_json(R"({"status":"accepted"})"));
        } else if (std::holds_alternative<step::Idle>(step)) {
            ++idles;
        }
    }
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(s.stats().delivered, 1u);
    EXPECT_EQ(s.stats().acked, 1u);
    std::vector<std::string> acks;
    for (const Json& r : gw.requests())
        if (r["path"] == kAckPath) acks.push_back(r["body"].get<std::string>());
    EXPECT_EQ(acks, std::vector<std::string>{R"({"ids":[7]})"});
    // The probe, the first stream, and streams that sent the frame again.
    const auto made = calls();
    EXPECT_GE(std::count(made.begin(), made.end(), "stream"), 3);
}

}  // namespace
