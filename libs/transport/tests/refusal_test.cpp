// A request the client refuses before anything is sent is told apart from
// one that failed on the way, so callers need not try it again.

#include <gtest/gtest.h>

#include "transport/blocking.hpp"

namespace {

using namespace orvane_transport;

TEST(Refusal, RefusedBeforeSendingOrFailedOnTheWay) {
    struct Case {
        std::string base_url, method;
        http::Headers headers;
        bool refused;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1:1", "POST", {}, true},
        {"not a url", "POST", {}, true},
        {"http://127.0.0.1:1", "POST", {{"X-Bad", "a\r\nb"}}, true},
        {"http://127.0.0.1:1", "POST", {{"Bad Name", "v"}}, true},
        {"http://127.0.0.1:1", "BAD METHOD", {}, true},
        {"http://[::1", "POST", {}, true},
        // Nothing listens on port 1: the connection is refused, on the way.
        {"http://127.0.0.1:1", "POST", {}, false},
    };
    for (const Case& c : cases) {
        const auto config = http::HttpConfig::make(c.base_url).with_timeout_ms(2'000);
        const auto got =
            blocking::exchange(config, c.method, "/api/v1/send", std::string("{}"), c.headers);
        ASSERT_FALSE(got) << c.base_url;
        EXPECT_EQ(got.error().refused, c.refused) << c.base_url << ": " << got.error().message;
        // A header value is never echoed: it may carry a signature.
        EXPECT_EQ(got.error().message.find("a\r\nb"), std::string::npos);
    }
}

}  // namespace
