// https against a local TLS server (the Node gateway double, as a child
// process): the client trusts a certificate only when told to, and then
// completes the exchange.

#include <gtest/gtest.h>

#include <string>

#include "gateway_process.hpp"
#include "transport/http.hpp"

namespace {

using namespace orvane_transport::http;

const std::string kSource = ORVANE_SOURCE_DIR;
const std::string kCert = kSource + "/bindings/node/test/fixtures/tls-self-signed.crt";
const std::string kKey = kSource + "/bindings/node/test/fixtures/tls-self-signed.key";

TEST(Tls, VerifiedAgainstTheRootsTheClientTrusts) {
    orvane_transport::testing::GatewayProcess gw({"--tls", kKey, kCert});
    if (gw.url().empty()) GTEST_SKIP() << "node is not available to run the TLS gateway double";
    ASSERT_EQ(gw.url().rfind("https://127.0.0.1:", 0), 0u) << gw.url();
    const HttpConfig config = HttpConfig::make(gw.url()).with_timeout_ms(10'000);

    // The system's roots do not hold the test certificate: refused.
    auto system = HttpClient::make(config);
    ASSERT_TRUE(system.has_value());
    const Reply refused = system->request("GET", "/api/v1/contacts", {}, {});
    EXPECT_EQ(refused.status, 0);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_NE(refused.error->find("certificate"), std::string::npos) << *refused.error;

    // Trusting it, the handshake and the exchanges complete.
    auto trusting = HttpClient::make_trusting(config, kCert);
    ASSERT_TRUE(trusting.has_value());
    for (int i = 0; i < 2; ++i) {
        const Reply ok = trusting->request("GET", "/api/v1/contacts", {}, {});
        EXPECT_EQ(ok.status, 200) << ok.error.value_or("");
        EXPECT_EQ(ok.fields.dump(), R"({"ok":true})");
    }
    auto stream =
        trusting->open_stream_with_timeout("/api/v1/agent-system/pending/stream", {},
                                           {.head_ms = 10'000, .idle_ms = 100, .life_ms = 10'000});
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    EXPECT_TRUE(stream->is_event_stream());
}

}  // namespace
