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

// A quiet gateway: one advance reads the stream until its life runs out,
// pings or bytes that never finish a frame keeping it busy, then answers a
// wait of 0 ms; the next advance opens the new stream and makes the catch-up
// poll. Without the wait the call went on reading for good.
TEST_F(ServiceOverGateway, OneAdvanceReadsAStreamForOneLifeAtMost) {
    constexpr uint64_t kLifeMs = 800;
    struct Traffic {
        const char* name;
        std::string piece;  // sent every 100 ms, well within the ping time-out
    };
    for (const Mode mode : {Mode::Stream, Mode::Auto}) {
        for (const Traffic& traffic : {Traffic{"pings", ":\n\n"}, Traffic{"a dripped byte", "x"}}) {
            SCOPED_TRACE(std::string(traffic.name) +
                         (mode == Mode::Stream ? " by stream" : " auto"));
            gw.reset();
            const Json quiet = {{"sse", Json(std::vector<std::string>(60, traffic.piece))},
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
