// The gateway link against the Node gateway double: every request on the
// wire (method, path, query, body, headers in order, the signature checked
// by the double's own HMAC), and every answer mapping of the link.

#include "pull/link/http_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ident/ident.hpp"
#include "pull/service/hosted.hpp"
#include "pull/tests/fixture.hpp"
#include "pull/tests/gateway_double.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane_pull::service;
using orvane_pull::PullError;
using namespace orvane_pull::link;
using pull_test::GatewayDouble;
using pull_test::header_pairs;
using pull_test::Json;
using pull_test::TempHome;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The same key goes to the double's verifier in SetUp and to the link in config(), so a request
// signed with anything else would not come back as "valid". expect_no_secret also searches error
// texts for it literally.
constexpr const char* kKey = "orvane-test-key-7f3a9c";
// These paths are written out again instead of using the link's own constants. The wire tests
// therefore still notice if kStreamPath, kPendingPath or kAckPath changes.
constexpr const char* kStream = "/api/v1/agent-system/pending/stream";
constexpr const char* kPending = "/api/v1/agent-system/pending";
constexpr const char* kAck = "/api/v1/agent-system/pending/ack";

// A lone comment line with no data is what the reader turns into a Ping.
std::string ping_frame() {
    return ":\n\n";
}
// The compact dump stays on one line, so one "data:" line carries the whole object. A raw line
// break inside it would cut the data short, since the next line would need its own "data:" prefix.
std::string mail_frame(const Json& batches) {
    return "event: mail\ndata: " + orvane_base::dump_compact(Json{{"batches", batches}}) + "\n\n";
}
Json batch(const Json& body, const Json& deliveries) {
    return Json{{"body", body}, {"deliveries", deliveries}};
}
// Returns an array of one delivery, ready to be the "deliveries" of batch(). Tests that compare
// headers rely on the fixed Subject "s".
Json one_delivery(uint64_t id, const std::string& email) {
    return Json::array({Json{{"id", id}, {"email", email}, {"headers", Json{{"Subject", "s"}}}}});
}

// Googletest builds a new fixture object for each test, so each starts with its own double and an
// empty request list. That is why tests can count requests and index them from 0.
class LinkTest : public TempHome {
  protected:
    // The base SetUp runs first because the binding is stored in the home it prepares. GTEST_SKIP
    // returns from here and also skips the test body, so nothing below it runs without a double.
    void SetUp() override {
        TempHome::SetUp();
        if (!gw.running()) GTEST_SKIP() << "node is not available to run the gateway double";
        gw.verify_with(kKey);
        // This binding is where the link's anchor header comes from: claim() builds its expected
        // value from the same mailbox and workspace pair, so the two must be changed together.
        put_binding(
            "sys", "me_x",
            Json{{"email", "me@x"}, {"workspace_path", "/ws/me"}, {"agent_system_id", "asid"}});
    }
    ServiceConfig config() const {
        // The extra slash is deliberate: the wire test expects paths that begin with a single "/",
        // so it fails if the base URL and path are joined without trimming.
        ServiceConfig c = ServiceConfig::make(gw.url() + "/", kKey);
        c.identity = "me@x";
        c.agent_system_id = "asid";
        c.home = home;
        // The two time-outs differ so that a test can tell which one applied. Tests that wait for
        // one to expire lower it to a few hundred milliseconds.
        c.timeout_ms = 10'000;
        c.ping_timeout_ms = 5'000;
        return c;
    }
    // The expected value comes from the same ident function, not from a literal. The tests thus
    // check that the link sends this claim, not how the claim is spelled.
    std::string claim() const {
        return orvane_ident::anchor_header(
            std::vector<std::pair<std::string, std::string>>{{"me@x", "/ws/me"}});
    }
    // The header names and values the link itself sends, after libcurl's own.
    std::vector<std::pair<std::string, std::string>> signed_part(const Json& record) const {
        // Order and repeats are kept, so comparing the result with a vector also checks header
        // order. Timestamp and signature differ from run to run and become "*". A header that was
        // not sent still leaves no entry, so its absence is noticed, and the signature's
        // correctness is checked through the record's "signature" field.
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& [name, value] : header_pairs(record)) {
            if (name == "X-Api-Timestamp" || name == "X-Api-Signature") value = "*";
            if (name != "Host" && name != "Content-Length") out.emplace_back(name, value);
        }
        return out;
    }
    // No key, no signature in a text the link hands out.
    void expect_no_secret(const std::string& text) {
        // Call this after the request under test, since it compares the text with the signatures
        // the double has recorded so far. If no request reached the double, just the key is
        // checked.
        EXPECT_EQ(text.find(kKey), std::string::npos) << text;
        for (const Json& record : gw.requests()) {
            for (const auto& [name, value] : header_pairs(record))
                if (name == "X-Api-Signature") {
                    EXPECT_EQ(text.find(value), std::string::npos) << text;
                }
        }
    }

    GatewayDouble gw;
};

TEST_F(LinkTest, HttpSettingsAndHeaders) {
    ServiceConfig c = config();
    c.timeout_ms = 0;
    // A configured time-out of 0 becomes 30,000 ms, while the untouched default checked next is
    // 65,000 ms. Zero is therefore not a way to ask for the default.
    EXPECT_EQ(gateway_link(c).http().timeout_ms, 30'000u);
    EXPECT_EQ(gateway_link(ServiceConfig::make(" http://gw// ", "")).http().timeout_ms, 65'000u);
    EXPECT_EQ(gateway_link(ServiceConfig::make(" http://gw// ", "")).http().base_url, "http://gw");
}

// A plain TEST without the fixture, so it also runs on machines where the double cannot start.
TEST(HttpLink, EndpointsAreFixed) {
    EXPECT_EQ(kStreamPath, "/api/v1/agent-system/pending/stream");
    EXPECT_EQ(kPendingPath, "/api/v1/agent-system/pending");
    EXPECT_EQ(kAckPath, "/api/v1/agent-system/pending/ack");
}

// Makes the link's five calls in a fixed order against the double's unscripted answers, then
// compares the recorded requests by index. The order of the calls and the order of the rows in
// `want` must match.
TEST_F(LinkTest, EveryRequestOnTheWire) {
    const HttpLink link = gateway_link(config());
    ASSERT_TRUE(std::holds_alternative<probe::Stream>(link.probe()));
    ASSERT_TRUE(std::holds_alternative<stream::Opened>(link.open_stream()));
    ASSERT_TRUE(std::holds_alternative<poll::Empty>(link.poll(7)));
    // The last id is 2^64-1. Passing through a double would round it to 18446744073709551616, and
    // a signed 64-bit integer cannot hold it, so the exact digits in the expected body show that
    // ids stay unsigned integers.
    const std::vector<uint64_t> ids = {5, 6, 18'446'744'073'709'551'615u};
    ASSERT_EQ(link.ack(ids), 3u);
    ASSERT_TRUE(link.send("them@y", "Re: ping", "pong \"é\"\n").has_value());

    const Json records = gw.requests();
    // Must be fatal: the loop below indexes five records.
    ASSERT_EQ(records.size(), 5u);
    struct Want {
        const char* method;
        const char* url;
        std::string body;
        const char* accept;
    };
    // Bodies are compared as text, so key order and spacing count. The poll body asks for 50000 ms
    // although config() sets timeout_ms to 10'000, so that number is not simply the configured
    // time-out passed on.
    const Want want[] = {
        {"GET", kStream, "", "text/event-stream"},
        {"GET", kStream, "", "text/event-stream"},
        {"POST", kPending, R"({"limit":7,"timeout_ms":50000})", "application/json"},
        {"POST", kAck, R"({"ids":[5,6,18446744073709551615]})", "application/json"},
        {"POST", "/api/v1/send",
         R"({"to":"them@y","subject":"Re: ping","markdown":"pong \"é\"\n"})", "application/json"},
    };
    for (size_t i = 0; i < 5; ++i) {
        const Json& r = records[i];
        EXPECT_EQ(r["method"], want[i].method) << i;
        EXPECT_EQ(r["url"], want[i].url) << i;
        EXPECT_EQ(r["query"], "") << i;
        EXPECT_EQ(r["body"], want[i].body) << i;
        EXPECT_EQ(r["signature"], "valid") << i;
        // Accept is expected twice: first the value for this call, then a fixed
        // "application/json". On the two stream requests they differ, so the order of the pair
        // matters.
        std::vector<std::pair<std::string, std::string>> headers = {
            {"X-Orvane-Client", orvane_transport::http::process_client_id()},
            {"Accept", want[i].accept},
            {"Accept", "application/json"},
            {"X-Api-Identity", "me@x"},
            {"X-Api-Timestamp", "*"},
            {"X-Api-Signature", "*"},
            {"X-Orvane-Anchor", claim()},
            {"X-Agent-System-Id", "asid"},
        };
        // Content-Type comes last, and just on requests with a body; the two GETs must not carry
        // it.
        if (!want[i].body.empty()) headers.emplace_back("Content-Type", "application/json");
        EXPECT_EQ(signed_part(r), headers) << i;
    }
}

// Empties the optional settings one by one to see which headers go with them. The identity is
// still configured, yet X-Api-Identity is not expected: it disappears together with the timestamp
// and signature when the key is empty. An empty agent_system_id likewise drops its header.
TEST_F(LinkTest, UnsignedWithoutAKey) {
    ServiceConfig c = config();
    c.api_key = "";
    // With no home there are no stored bindings to build a claim from, so the configured anchor
    // set below is sent as it stands.
    c.home.reset();
    c.agent_system_id = "";
    c.anchor = "/configured";
    ASSERT_TRUE(std::holds_alternative<poll::Empty>(gateway_link(c).poll(1)));
    const Json r = gw.requests().at(0);
    EXPECT_EQ(r["signature"], "absent");
    EXPECT_EQ(signed_part(r), (std::vector<std::pair<std::string, std::string>>{
                                  {"X-Orvane-Client", orvane_transport::http::process_client_id()},
                                  {"Accept", "application/json"},
                                  {"Accept", "application/json"},
                                  {"X-Orvane-Anchor", "/configured"},
                                  {"Content-Type", "application/json"}}));
}

// A probe succeeds on status 200 with the media type text/event-stream, in any letter case and
// with parameters allowed, and the type is handed back as received. Anything else is refused as
// "HTTP <status> <content type>", so even a 201 carrying an event stream fails.
TEST_F(LinkTest, ProbeAnswers) {
    struct Case {
        Json answer;
        ProbeAnswer want;
    };
    // The third case has no content type, and its expected reason keeps the space after the
    // status: "HTTP 200 ".
    const Case cases[] = {
        {Json{{"sse", Json::array()},
              {"headers", {{"Content-Type", "text/event-stream; charset=utf-8"}}}},
         probe::Stream{"text/event-stream; charset=utf-8"}},
        {Json{{"sse", Json::array()}, {"headers", {{"Content-Type", "TEXT/Event-Stream"}}}},
         probe::Stream{"TEXT/Event-Stream"}},
        {Json{{"status", 200}, {"body", ""}}, probe::Refused{"HTTP 200 "}},
        {Json{{"status", 404}, {"headers", {{"Content-Type", "text/html"}}}, {"body", "<html>"}},
         probe::Refused{"HTTP 404 text/html"}},
        {Json{{"status", 401}, {"json", {{"error", "bad key"}}}},
         probe::Refused{"HTTP 401 application/json"}},
        {Json{{"status", 201}, {"sse", Json::array()}},
         probe::Refused{"HTTP 201 text/event-stream"}},
    };
    for (const Case& c : cases) {
        // Scripting the same route again replaces the earlier answer, and a new link per case
        // keeps one case from affecting the next.
        gw.on("GET", kStream, c.answer);
        EXPECT_EQ(gateway_link(config()).probe(), c.want) << c.answer.dump();
    }
    for (const Json& r : gw.requests())
        EXPECT_EQ(r["signature"], "valid");
}

TEST_F(LinkTest, ProbeWithoutAnAnswer) {
    gw.on("GET", kStream, Json{{"drop", "before-head"}});
    auto dropped = gateway_link(config()).probe();
    ASSERT_TRUE(std::holds_alternative<probe::Refused>(dropped));
    // The wording of a transport failure is not fixed here; it must be non-empty and must not show
    // the key or a signature.
    EXPECT_FALSE(std::get<probe::Refused>(dropped).reason.empty());
    expect_no_secret(std::get<probe::Refused>(dropped).reason);

    // The head must arrive within the ping time-out.
    ServiceConfig c = config();
    c.ping_timeout_ms = 300;
    gw.on("GET", kStream, Json{{"hold", true}});
    auto held = gateway_link(c).probe();
    ASSERT_TRUE(std::holds_alternative<probe::Refused>(held));
    expect_no_secret(std::get<probe::Refused>(held).reason);

    // A ping time-out of 0 counts as 30,000 ms, not as no time at all.
    c.ping_timeout_ms = 0;
    // The 300 ms delay separates the two readings of 0: taken literally, the time-out would expire
    // before the head arrived.
    gw.on("GET", kStream, Json{{"sse", Json::array()}, {"delayMs", 300}, {"end", false}});
    EXPECT_EQ(gateway_link(c).probe(), ProbeAnswer{probe::Stream{"text/event-stream"}});
}

// A failed connection is reported as a refusal like a bad answer, so callers of probe() have a
// single failure case to handle.
TEST_F(LinkTest, ProbeOfAGatewayNobodyListensOn) {
    ServiceConfig c = config();
    c.base_url = "http://127.0.0.1:1";
    auto answer = gateway_link(c).probe();
    ASSERT_TRUE(std::holds_alternative<probe::Refused>(answer));
    expect_no_secret(std::get<probe::Refused>(answer).reason);
}

// next_frame does not open a stream by itself. Without an earlier successful open_stream it
// returns at once with "no stream".
TEST_F(LinkTest, NextFrameWithoutAStream) {
    EXPECT_EQ(gateway_link(config()).next_frame(), Frame{frame::Closed{"no stream"}});
}

TEST_F(LinkTest, OpenStreamRefusalsLeaveNoStream) {
    // The link is const although it holds the open stream between calls, so constness does not
    // mean that open_stream and next_frame leave it unchanged.
    const HttpLink link = gateway_link(config());
    gw.on("GET", kStream, Json{{"status", 403}, {"json", {{"error", "anchor"}}}});
    EXPECT_EQ(link.open_stream(), StreamAnswer{stream::Refused{"HTTP 403 application/json"}});
    // Run after both kinds of refusal, an HTTP status and a dropped connection: neither may leave
    // a half-opened stream that next_frame would try to read.
    EXPECT_EQ(link.next_frame(), Frame{frame::Closed{"no stream"}});
    gw.on("GET", kStream, Json{{"drop", "before-head"}});
    auto dropped = link.open_stream();
    ASSERT_TRUE(std::holds_alternative<stream::Refused>(dropped));
    expect_no_secret(std::get<stream::Refused>(dropped).reason);
    EXPECT_EQ(link.next_frame(), Frame{frame::Closed{"no stream"}});
}

// A gateway that takes the stream request and never answers: the probe waits
// for the head as long as the ping time-out, the opening as long as the
// request time-out, and neither for the stream's life.
TEST_F(LinkTest, AHeadThatNeverComesIsAwaitedNoLongerThanItsTimeOut) {
    gw.on("GET", kStream, Json{{"hold", true}});
    ServiceConfig c = config();
    // The two values differ so that the number in each reason shows which setting was used: 300
    // for the probe, 400 for the opening.
    c.timeout_ms = 400;
    c.ping_timeout_ms = 300;
    const HttpLink link = gateway_link(c);
    EXPECT_EQ(link.probe(), ProbeAnswer{probe::Refused{"no response head within 300 ms"}});
    EXPECT_EQ(link.open_stream(), StreamAnswer{stream::Refused{"no response head within 400 ms"}});
    EXPECT_EQ(link.next_frame(), Frame{frame::Closed{"no stream"}});
}

TEST_F(LinkTest, ARefusedOpenKeepsTheStreamHeldBefore) {
    // An array scripts successive answers: the first request gets the stream, the second the 503.
    // The first write holds two pings, so one is still queued in the link when the second open is
    // refused, and the third ping has to come from the old connection.
    gw.on("GET", kStream,
          Json::array({Json{{"sse", {ping_frame() + ping_frame(), ping_frame()}},
                            {"frameDelayMs", 100},
                            {"end", false}},
                       Json{{"status", 503}, {"json", {{"error", "busy"}}}}}));
    const HttpLink link = gateway_link(config());
    ASSERT_EQ(link.open_stream(), StreamAnswer{stream::Opened{}});
    EXPECT_EQ(link.next_frame(), Frame{frame::Ping{}});
    EXPECT_EQ(link.open_stream(), StreamAnswer{stream::Refused{"HTTP 503 application/json"}});
    // Neither the frame kept from the last read nor the stream is lost.
    EXPECT_EQ(link.next_frame(), Frame{frame::Ping{}});
    EXPECT_EQ(link.next_frame(), Frame{frame::Ping{}});
    // Two requests, one per open_stream: the later pings were read without reconnecting.
    EXPECT_EQ(gw.requests().size(), 2u);
}

TEST_F(LinkTest, FramesOfTheStream) {
    const Json mail = Json{{"subject", "hi"}, {"b", 1}};
    // The second frame is a mail event whose delivery has the string "7" as its id. It yields no
    // deliveries, so next_frame reads on instead of returning an empty Mail.
    gw.on("GET", kStream,
          Json{{"sse",
                {ping_frame(),
                 // a mail event without a usable delivery gives no frame
                 mail_frame(Json::array({batch(mail, Json::array({Json{{"id", "7"}}}))})),
                 mail_frame(Json::array(
                     {batch(orvane_base::dump_compact(mail), one_delivery(7, "Me@X"))})),
                 ": keep-alive\n\n"}},
               {"frameDelayMs", 30},
               {"end", true}});
    const HttpLink link = gateway_link(config());
    ASSERT_EQ(link.open_stream(), StreamAnswer{stream::Opened{}});
    EXPECT_EQ(link.next_frame(), Frame{frame::Ping{}});
    const Frame second = link.next_frame();
    ASSERT_TRUE(std::holds_alternative<frame::Mail>(second));
    const auto& deliveries = std::get<frame::Mail>(second).deliveries;
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].id, 7u);
    // The mailbox keeps its capitals; the link does not normalise addresses.
    EXPECT_EQ(deliveries[0].email, "Me@X");
    EXPECT_EQ(deliveries[0].headers, (Json{{"Subject", "s"}}));
    // The batch's body was sent as JSON text and arrives parsed, with "subject" still ahead of
    // "b", so key order survives the round trip.
    EXPECT_EQ(orvane_base::dump_compact(deliveries[0].body), R"({"subject":"hi","b":1})");
    EXPECT_EQ(link.next_frame(), Frame{frame::Ping{}});
    // The end of the stream is reported once with its reason. After that the link holds no stream,
    // so the next call says "no stream".
    EXPECT_EQ(link.next_frame(), Frame{frame::Closed{"server closed"}});
    EXPECT_EQ(link.next_frame(), Frame{frame::Closed{"no stream"}});
}

TEST_F(LinkTest, FramesOfOneReadAreKeptForTheNextCalls) {
    // Three frames in one write, and half of a fourth completed later.
    const std::string fourth = mail_frame(Json::array({batch("x", one_delivery(4, "d@x"))}));
    // The cut after 20 bytes falls inside the JSON: "event: mail\n" is 12 bytes, "data: " is 6,
    // and the last two are the opening brace and quote. The reader has to keep that piece until
    // the second write completes the frame.
    gw.on("GET", kStream,
          Json{{"sse",
                {mail_frame(Json::array(
                     {batch("a", one_delivery(1, "a@x")), batch("b", one_delivery(2, "b@x"))})) +
                     ping_frame() + mail_frame(Json::array({batch("c", one_delivery(3, "c@x"))})) +
                     fourth.substr(0, 20),
                 fourth.substr(20)}},
               {"frameDelayMs", 50},
               {"end", false}});
    const HttpLink link = gateway_link(config());
    ASSERT_EQ(link.open_stream(), StreamAnswer{stream::Opened{}});
    // Gives an empty list for anything but a Mail, so an unexpected ping or close fails the
    // comparison instead of throwing.
    auto ids_of = [](const Frame& f) {
        std::vector<uint64_t> ids;
        if (auto* m = std::get_if<frame::Mail>(&f))
            for (const auto& d : m->deliveries)
                ids.push_back(d.id);
        return ids;
    };
    // Deliveries of both batches in one frame are joined into one Mail, in batch order.
    EXPECT_EQ(ids_of(link.next_frame()), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(link.next_frame(), Frame{frame::Ping{}});
    EXPECT_EQ(ids_of(link.next_frame()), (std::vector<uint64_t>{3}));
    EXPECT_EQ(ids_of(link.next_frame()), (std::vector<uint64_t>{4}));
}

TEST_F(LinkTest, ANewStreamStartsWithNoKeptFramesAndAnEmptyReader) {
    gw.on("GET", kStream,
          Json::array({Json{{"sse",
                             {mail_frame(Json::array({batch("a", one_delivery(1, "a@x"))})) +
                              mail_frame(Json::array({batch("b", one_delivery(2, "b@x"))})) +
                              "event: mail\ndata: {\"batches\""}},
                            {"end", false}},
                       Json{{"sse", {ping_frame()}}, {"frameDelayMs", 50}, {"end", false}}}));
    const HttpLink link = gateway_link(config());
    ASSERT_EQ(link.open_stream(), StreamAnswer{stream::Opened{}});
    const Frame first = link.next_frame();
    ASSERT_TRUE(std::holds_alternative<frame::Mail>(first));
    EXPECT_EQ(std::get<frame::Mail>(first).deliveries.at(0).id, 1u);
    // The second stream replaces the first: the kept mail 2 and the half
    // frame are gone, so its ping reads as a ping.
    ASSERT_EQ(link.open_stream(), StreamAnswer{stream::Opened{}});
    // With the old bytes still buffered, the ping's ":" and blank line would complete the half
    // frame as a mail whose data is {"batches": and nothing more. That is not JSON, so it would
    // give no event and the ping would be lost.
    EXPECT_EQ(link.next_frame(), Frame{frame::Ping{}});
}

TEST_F(LinkTest, AStalledStreamIsKept) {
    ServiceConfig c = config();
    c.ping_timeout_ms = 300;
    // The ping comes after 700 ms against a time-out of 300 ms, so the first read must time out,
    // and probably the second as well.
    gw.on("GET", kStream, Json{{"sse", {ping_frame()}}, {"frameDelayMs", 700}, {"end", false}});
    const HttpLink link = gateway_link(c);
    ASSERT_EQ(link.open_stream(), StreamAnswer{stream::Opened{}});
    EXPECT_EQ(link.next_frame(), Frame{frame::PingTimeout{}});
    // The same stream is read on until its late ping arrives.
    Frame next = link.next_frame();
    // The count bounds the wait to about 20 × 300 ms = 6 s, so a ping that never arrives fails the
    // test instead of hanging it.
    for (int i = 0; i < 20 && next == Frame{frame::PingTimeout{}}; ++i)
        next = link.next_frame();
    EXPECT_EQ(next, Frame{frame::Ping{}});
    // One request shows that a ping time-out neither closes nor reopens the stream; giving up on
    // it is left to the caller.
    EXPECT_EQ(gw.requests().size(), 1u);
}

TEST_F(LinkTest, AStreamPingTimeoutOfZeroCountsAsThirtySeconds) {
    ServiceConfig c = config();
    c.ping_timeout_ms = 0;
    gw.on("GET", kStream, Json{{"sse", {ping_frame()}}, {"frameDelayMs", 300}, {"end", false}});
    const HttpLink link = gateway_link(c);
    ASSERT_EQ(link.open_stream(), StreamAnswer{stream::Opened{}});
    EXPECT_EQ(link.next_frame(), Frame{frame::Ping{}});
}

TEST_F(LinkTest, AStreamPastItsLifeIsRotated) {
    gw.on("GET", kStream, Json{{"sse", {ping_frame()}}, {"end", false}});
    HttpLink link = gateway_link(config());
    // The 400 ms life is well under the 5,000 ms ping time-out, so the silence after the ping must
    // end as Rotated and not as PingTimeout. The link is not const here because this setter
    // changes it.
    link.with_stream_life_ms(400);
    ASSERT_EQ(link.open_stream(), StreamAnswer{stream::Opened{}});
    EXPECT_EQ(link.next_frame(), Frame{frame::Ping{}});
    EXPECT_EQ(link.next_frame(), Frame{frame::Rotated{}});
    // Rotation drops the old stream without opening a new one; the caller has to call open_stream
    // again.
    EXPECT_EQ(link.next_frame(), Frame{frame::Closed{"no stream"}});
}

// An interrupted frame gives no mail, just a Closed. Its reason must differ from both fixed texts,
// so a broken connection can be told apart from an orderly end and from having no stream.
TEST_F(LinkTest, AStreamDroppedMidFrame) {
    gw.on("GET", kStream,
          Json{{"headers", {{"Content-Type", "text/event-stream"}}},
               {"body", mail_frame(Json::array({batch("a", one_delivery(1, "a@x"))}))},
               {"drop", "mid-body"}});
    const HttpLink link = gateway_link(config());
    ASSERT_EQ(link.open_stream(), StreamAnswer{stream::Opened{}});
    const Frame f = link.next_frame();
    ASSERT_TRUE(std::holds_alternative<frame::Closed>(f));
    const std::string reason = std::get<frame::Closed>(f).reason;
    EXPECT_NE(reason, "no stream");
    EXPECT_NE(reason, "server closed");
    expect_no_secret(reason);
    EXPECT_EQ(link.next_frame(), Frame{frame::Closed{"no stream"}});
}

TEST_F(LinkTest, PollBatches) {
    const Json mail = Json{{"z", 1}, {"a", 2}};
    // Mixes good and bad entries to show that a bad one is skipped alone. Ids -1, 2.5 and "3" are
    // dropped, as are the batch whose deliveries are no array and the batch that is a string,
    // which leaves ids 1, 4, 5 and 6.
    gw.on("POST", kPending,
          Json{{"json",
                {{"batches",
                  {batch(orvane_base::dump_compact(mail),
                         Json::array({Json{{"id", 1}, {"email", "a@x"}, {"headers", {{"h", "v"}}}},
                                      Json{{"id", -1}, {"email", "neg@x"}},
                                      Json{{"id", 2.5}, {"email", "frac@x"}},
                                      Json{{"id", "3"}, {"email", "text@x"}},
                                      Json{{"id", 4}, {"email", 5}, {"extra", true}}})),
                   batch("not json {", Json::array({Json{{"id", 5}}})),
                   Json{{"deliveries", Json::array({Json{{"id", 6}, {"headers", "odd"}}})}},
                   Json{{"body", mail}, {"deliveries", "not an array"}}, Json("not a batch")}},
                 {"unknown", "ignored"}}}});
    const PollAnswer answer = gateway_link(config()).poll(20);
    ASSERT_TRUE(std::holds_alternative<poll::Mail>(answer));
    const auto& d = std::get<poll::Mail>(answer).deliveries;
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].id, 1u);
    EXPECT_EQ(d[0].email, "a@x");
    EXPECT_EQ(d[0].headers, (Json{{"h", "v"}}));
    EXPECT_EQ(orvane_base::dump_compact(d[0].body), R"({"z":1,"a":2})");
    EXPECT_EQ(d[1].id, 4u);
    // An email that is not a string becomes "" and the delivery stays. This is looser than
    // RawDelivery::from_json, which rejects such an object.
    EXPECT_EQ(d[1].email, "");
    // Absent headers become an empty object, while headers that are present are kept whatever
    // their type, as "odd" shows below.
    EXPECT_EQ(d[1].headers, Json::object());
    EXPECT_EQ(d[2].id, 5u);
    // Text that does not parse as JSON is kept as the original string, so the mail is not lost.
    EXPECT_EQ(d[2].body, Json("not json {"));
    EXPECT_EQ(d[3].id, 6u);
    EXPECT_EQ(d[3].headers, Json("odd"));
    EXPECT_TRUE(d[3].body.is_null());
}

// With status 200, a body that cannot be used counts as an empty poll and not as a failure. That
// covers HTML, an empty body, cut-off JSON and a top-level array, even one holding a well-formed
// batch.
TEST_F(LinkTest, PollAnswersThatHoldNoDelivery) {
    const Json cases[] = {
        Json{{"json", {{"batches", Json::array()}}}},
        Json{{"json", Json::object()}},
        Json{{"json", {{"batches", "x"}}}},
        Json{{"json", Json::array({batch("a", one_delivery(1, "a@x"))})}},
        Json{{"body", "<html><body>maintenance</body></html>"},
             {"headers", {{"Content-Type", "text/html"}}}},
        Json{{"body", ""}},
        Json{{"body", "{\"batches\": [ "}},
    };
    for (const Json& answer : cases) {
        gw.on("POST", kPending, answer);
        EXPECT_EQ(gateway_link(config()).poll(1), PollAnswer{poll::Empty{}}) << answer.dump();
    }
}

TEST_F(LinkTest, PollRefusals) {
    struct Case {
        Json answer;
        PollAnswer want;
    };
    // The reason is the "error" string of a JSON object. JSON without such a string falls back to
    // "HTTP <status>", as with "busy" or an error of 7. The auth flag is set for 401 and 403 and
    // stays false for the other statuses here, including 404.
    const Case cases[] = {
        {Json{{"status", 204}}, poll::Failed{"HTTP 204", false}},
        {Json{{"status", 401}, {"json", {{"error", "bad signature"}}}},
         poll::Failed{"bad signature", true}},
        {Json{{"status", 403}, {"json", {{"error", "anchor mismatch"}}}},
         poll::Failed{"anchor mismatch", true}},
        // An answer that is not JSON is its own error text, an empty one too.
        {Json{{"status", 403}, {"body", "<html>forbidden</html>"}},
         poll::Failed{"<html>forbidden</html>", true}},
        {Json{{"status", 500}, {"json", {{"error", "boom"}}}}, poll::Failed{"boom", false}},
        {Json{{"status", 502}, {"body", "<html>bad gateway</html>"}},
         poll::Failed{"<html>bad gateway</html>", false}},
        {Json{{"status", 503}, {"body", ""}}, poll::Failed{"", false}},
        {Json{{"status", 503}, {"json", "busy"}}, poll::Failed{"HTTP 503", false}},
        {Json{{"status", 404}, {"json", {{"error", 7}}}}, poll::Failed{"HTTP 404", false}},
    };
    for (const Case& c : cases) {
        gw.on("POST", kPending, c.answer);
        EXPECT_EQ(gateway_link(config()).poll(1), c.want) << c.answer.dump();
    }
}

TEST_F(LinkTest, PollWithoutAnAnswer) {
    ServiceConfig c = config();
    c.timeout_ms = 300;
    gw.on("POST", kPending, Json{{"hold", true}});
    const PollAnswer held = gateway_link(c).poll(1);
    ASSERT_TRUE(std::holds_alternative<poll::Failed>(held));
    // A poll that got no answer says nothing about the credentials, so it must not look like an
    // authentication failure.
    EXPECT_FALSE(std::get<poll::Failed>(held).auth);
    expect_no_secret(std::get<poll::Failed>(held).reason);

    gw.on("POST", kPending, Json{{"drop", "before-head"}});
    const PollAnswer dropped = gateway_link(config()).poll(1);
    ASSERT_TRUE(std::holds_alternative<poll::Failed>(dropped));
    EXPECT_FALSE(std::get<poll::Failed>(dropped).auth);
    expect_no_secret(std::get<poll::Failed>(dropped).reason);
}

TEST_F(LinkTest, PollOfAnOccupiedSlotLogsTheWait) {
    // The answer's wait_ms of 5 is there to be ignored: the link reports and logs 120,000 ms
    // regardless.
    gw.on("POST", kPending,
          Json{{"status", 409}, {"json", {{"error", "slot held"}, {"wait_ms", 5}}}});
    CaptureStderr();
    EXPECT_EQ(gateway_link(config()).poll(1), PollAnswer{poll::Occupied{120'000}});
    // The second poll shows that the log is appended to: the file must hold the same line twice.
    EXPECT_EQ(gateway_link(config()).poll(1), PollAnswer{poll::Occupied{120'000}});
    EXPECT_EQ(GetCapturedStderr(), "");
    const std::string line =
        R"({"src":"kernel","event":"slot-occupied","transport":"poll","wait_ms":120000})"
        "\n";
    EXPECT_EQ(slurp(home / "logs" / "orvane-asid.log"), line + line);

    ServiceConfig no_home = config();
    // Without a home there is no log file, so the same line goes to stderr with a prefix. With a
    // home, stderr stays empty.
    no_home.home.reset();
    CaptureStderr();
    EXPECT_EQ(gateway_link(no_home).poll(1), PollAnswer{poll::Occupied{120'000}});
    EXPECT_EQ(GetCapturedStderr(), "[orvane-system] " + line);
}

TEST_F(LinkTest, AckCounts) {
    struct Case {
        Json answer;
        std::expected<uint64_t, PullError> want;
    };
    // On status 200 a count that is not an integer in 0..2^64-1 reads as 0, not as an error.
    // 2^64-1 passes, while one more, 1e3 and "2" give 0. Another status is an error even with a
    // good count, as the 202 case shows.
    const Case cases[] = {
        {Json{{"json", {{"acked", 2}}}}, 2u},
        {Json{{"json", Json::object()}}, 0u},
        {Json{{"json", {{"acked", "2"}}}}, 0u},
        {Json{{"json", {{"acked", -1}}}}, 0u},
        {Json{{"json", {{"acked", 1.5}}}}, 0u},
        {Json{{"body", R"({"acked":18446744073709551615})"}}, 18'446'744'073'709'551'615u},
        {Json{{"body", R"({"acked":18446744073709551616})"}}, 0u},
        {Json{{"body", R"({"acked":1e3})"}}, 0u},
        {Json{{"body", "ok"}}, 0u},
        {Json{{"body", ""}}, 0u},
        {Json{{"status", 202}, {"json", {{"acked", 2}}}},
         std::unexpected(PullError::gateway("HTTP 202"))},
        {Json{{"status", 500}, {"json", {{"error", "try later"}}}},
         std::unexpected(PullError::gateway("try later"))},
        {Json{{"status", 401}, {"body", "<html>"}}, std::unexpected(PullError::gateway("<html>"))},
        {Json{{"status", 401}, {"json", {{"reason", "x"}}}},
         std::unexpected(PullError::gateway("HTTP 401"))},
    };
    const std::vector<uint64_t> ids = {1, 2};
    for (const Case& c : cases) {
        gw.on("POST", kAck, c.answer);
        EXPECT_EQ(gateway_link(config()).ack(ids), c.want) << c.answer.dump();
    }
    gw.on("POST", kAck, Json{{"json", {{"acked", 0}}}});
    // An empty list is not short-cut: the request still goes out with an empty "ids" array.
    EXPECT_EQ(gateway_link(config()).ack({}), 0u);
    EXPECT_EQ(gw.requests().back()["body"], R"({"ids":[]})");
}

TEST_F(LinkTest, SendAnswers) {
    struct Case {
        Json answer;
        std::expected<void, PullError> want;
    };
    // Unlike poll and ack, send accepts the whole 2xx range and ignores the body: 202 and 299
    // pass, 300 fails. A body that is not JSON again becomes the error text, even when empty.
    const Case cases[] = {
        {Json{{"json", {{"ok", true}}}}, {}},
        {Json{{"status", 202}, {"body", ""}}, {}},
        {Json{{"status", 299}, {"body", "<html>"}}, {}},
        {Json{{"status", 400}, {"json", {{"error", "bad recipient"}}}},
         std::unexpected(PullError::gateway("bad recipient"))},
        {Json{{"status", 500}, {"body", "<html>"}}, std::unexpected(PullError::gateway("<html>"))},
        {Json{{"status", 500}, {"json", Json::array()}},
         std::unexpected(PullError::gateway("HTTP 500"))},
        {Json{{"status", 300}, {"body", ""}}, std::unexpected(PullError::gateway(""))},
    };
    for (const Case& c : cases) {
        gw.on("POST", "/api/v1/send", c.answer);
        EXPECT_EQ(gateway_link(config()).send("a@x", "s", "b"), c.want) << c.answer.dump();
    }
    gw.on("POST", "/api/v1/send", Json{{"drop", "before-head"}});
    auto dropped = gateway_link(config()).send("a@x", "s", "b");
    ASSERT_FALSE(dropped.has_value());
    expect_no_secret(dropped.error().display());
}

TEST_F(LinkTest, AHugePollAnswer) {
    Json deliveries = Json::array();
    // Ids start at 0, itself a valid id, so the last of the 5,000 is 4,999. Checking the size and
    // the last id catches an answer that was cut short.
    for (uint64_t i = 0; i < 5'000; ++i)
        deliveries.push_back(Json{{"id", i}, {"email", "a@x"}});
    gw.on("POST", kPending, Json{{"json", {{"batches", {batch("m", deliveries)}}}}});
    const PollAnswer answer = gateway_link(config()).poll(5'000);
    ASSERT_TRUE(std::holds_alternative<poll::Mail>(answer));
    const auto& d = std::get<poll::Mail>(answer).deliveries;
    ASSERT_EQ(d.size(), 5'000u);
    EXPECT_EQ(d.back().id, 4'999u);
}

}  // namespace

namespace {

TEST(DeliveriesFromBatches, MailAndDeliveriesOfEachBatch) {
    using orvane_pull::link::deliveries_from_batches;
    // A string body is parsed as JSON where possible, other values are kept as they are. The
    // second batch has no "deliveries" of its own and adds none, and the entries with id true and
    // the bare 3 are skipped, so five batches give four deliveries.
    const std::vector<Json> batches = {
        Json{{"body", "[1, {\"b\": 2, \"a\": 1}]"},
             {"deliveries",
              Json::array({Json{{"id", 18'446'744'073'709'551'615u}, {"email", " A@X "}}})}},
        // The deliveries of a mail inside its body are not the batch's.
        Json{{"body", Json{{"deliveries", Json::array({Json{{"id", 9}}})}}}},
        Json{{"body", 42}, {"deliveries", Json::array({Json{{"id", 0}, {"headers", nullptr}}})}},
        Json{{"body", "\"quoted\""},
             {"deliveries", Json::array({Json{{"id", 1}}, Json{{"id", true}}, Json(3)})}},
        Json{{"body", ""}, {"deliveries", Json::array({Json{{"id", 2}}})}},
    };
    const auto d = deliveries_from_batches(batches);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].id, 18'446'744'073'709'551'615u);
    EXPECT_EQ(d[0].email, " A@X ");  // as delivered
    EXPECT_EQ(orvane_base::dump_compact(d[0].body), R"([1,{"b":2,"a":1}])");
    EXPECT_EQ(d[1].id, 0u);
    EXPECT_EQ(d[1].body, Json(42));
    EXPECT_TRUE(d[1].headers.is_null());  // present, so kept as it is
    EXPECT_EQ(d[2].body, Json("quoted"));
    EXPECT_EQ(d[3].body, Json(""));  // an empty text is no JSON: kept as the string
    EXPECT_TRUE(deliveries_from_batches({}).empty());
}

// What counts is how a number is written, so the batches are parsed from text: 1e2 equals 100 but
// is not written as an integer and is skipped, 2^64 does not fit, and -0 is accepted as 0.
TEST(DeliveriesFromBatches, IdsPastSixtyFourBitsAreSkipped) {
    auto batches = orvane_base::parse_json(
        R"([{"body":null,"deliveries":[{"id":18446744073709551616},{"id":1e2},{"id":-0},{"id":7}]}])");
    ASSERT_TRUE(batches.has_value());
    // Copies the elements of the parsed array into a vector, the form the other test passes too.
    const std::vector<Json> list(batches->begin(), batches->end());
    const auto d = orvane_pull::link::deliveries_from_batches(list);
    std::vector<uint64_t> ids;
    for (const auto& x : d)
        ids.push_back(x.id);
    EXPECT_EQ(ids, (std::vector<uint64_t>{0, 7}));
}

}  // namespace
