// https against a local TLS server (the Node gateway double, as a child
// process): the client trusts a certificate only when told to, and then
// completes the exchange.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "transport/http.hpp"

namespace {

using namespace orvane_transport::http;

const std::string kSource = ORVANE_SOURCE_DIR;
const std::string kCert = kSource + "/bindings/node/test/fixtures/tls-self-signed.crt";
const std::string kKey = kSource + "/bindings/node/test/fixtures/tls-self-signed.key";

// `node gateway.js --serve --tls ...` until destroyed: closing its standard
// input ends it.
class TlsGateway {
  public:
    TlsGateway() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = kSource + "/bindings/node/test/support/gateway.js";
        std::vector<std::string> args = {"node", script, "--serve", "--tls", kKey, kCert};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        FILE* lines = ::fdopen(out[0], "r");
        char buf[256];
        if (lines != nullptr && std::fgets(buf, sizeof buf, lines) != nullptr) {
            url_ = buf;
            while (!url_.empty() && url_.back() == '\n')
                url_.pop_back();
        }
        if (lines != nullptr) std::fclose(lines);
    }
    ~TlsGateway() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    const std::string& url() const { return url_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string url_;
};

TEST(Tls, VerifiedAgainstTheRootsTheClientTrusts) {
    TlsGateway gw;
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
        trusting->open_stream_with_timeout("/api/v1/agent-system/pending/stream", {}, 100, 10'000);
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    EXPECT_TRUE(stream->is_event_stream());
}

}  // namespace
