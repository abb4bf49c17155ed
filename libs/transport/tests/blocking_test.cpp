/*
 * Checks the parts of the blocking bridge that need no server: method parsing, the shape of a
 * failed reply, and two lazily filled holders, RuntimeSlot and ClientCache. Both holders take
 * their builder as a callable, so the tests pass lambdas that count builds or fail on purpose. The
 * slot keeps its first outcome, good or bad. The cache keeps successes and forgets a returned
 * error, but a thrown exception shuts it for good.
 */
#include "transport/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace orvane_transport::blocking;
using orvane_transport::http::HttpError;

TEST(Method, ParsingTable) {
    struct Case {
        const char* text;
        const char* method;
    };
    for (const Case c : {
             // Blanks around the method go, tabs and newlines included, and letters become
             // capitals. An unknown verb passes as long as its characters may stand in an HTTP
             // token, as '-' and the punctuation of the last row may.
             Case{" get ", "GET"},
             Case{"post", "POST"},
             Case{"Delete", "DELETE"},
             Case{"purge", "PURGE"},
             Case{"\tpatch\n", "PATCH"},
             Case{"M-SEARCH", "M-SEARCH"},
             Case{"x!#$%&'*+.^_`|~9", "X!#$%&'*+.^_`|~9"},
         }) {
        auto m = parse_method(c.text);
        ASSERT_TRUE(m.has_value()) << c.text;
        EXPECT_EQ(*m, c.method);
    }
}

TEST(Method, RefusalsQuoteTheCallersText) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The message quotes the text as it was before trimming, so " Get it " keeps its outer blanks.
    // Quotes, backslashes and control characters are escaped. A precomposed é stays as it is, but
    // a combining accent or a zero-width space, hard to see in a message, becomes its code point.
    const Case cases[] = {
        {"", R"("" is not an HTTP method)"},
        {"   ", R"("   " is not an HTTP method)"},
        {"two words", R"("two words" is not an HTTP method)"},
        {" Get it ", R"(" Get it " is not an HTTP method)"},
        {"a\"b\\c", R"("a\"b\\c" is not an HTTP method)"},
        {"G\r\nET", R"("G\r\nET" is not an HTTP method)"},
        {std::string("G\0T", 3), R"("G\0T" is not an HTTP method)"},
        {"G\x01T\x7f", R"("G\u{1}T\u{7f}" is not an HTTP method)"},
        {"GET(", R"("GET(" is not an HTTP method)"},
        {"g\u00e9t", "\"g\u00e9t\" is not an HTTP method"},
        {"e\u0301", "\"e\\u{301}\" is not an HTTP method"},
        {"a\u200bb", "\"a\\u{200b}b\" is not an HTTP method"},
    };
    for (const auto& c : cases) {
        auto m = parse_method(c.text);
        ASSERT_FALSE(m.has_value()) << c.text;
        EXPECT_EQ(m.error(), c.message);
    }
}

TEST(Bridge, RequestWithABadMethodSendsNothing) {
    const Reply r = request(HttpConfig::make("http://127.0.0.1:9"), "two words", "/", {}, {});
    EXPECT_EQ(r.status, 0);
    // The exact text shows that the method was refused first: a failed connection to port 9 would
    // give another message.
    EXPECT_EQ(r.error, R"("two words" is not an HTTP method)");
    EXPECT_TRUE(r.fields.empty());
    EXPECT_FALSE(r.body_text.has_value());
    auto bytes = request_bytes(HttpConfig::make("http://127.0.0.1:9"), "", "/", {}, {});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), R"("" is not an HTTP method)");
}

TEST(Bridge, FailedHasOnlyTheReason) {
    const Reply r = failed("why");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "why");
    EXPECT_TRUE(r.fields.is_object() && r.fields.empty());
    EXPECT_FALSE(r.body_text.has_value());
}

TEST(RuntimeSlot, AFailedBuildIsNeverRetried) {
    int builds = 0;
    RuntimeSlot slot([&] {
        ++builds;
        return false;
    });
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_EQ(builds, 1);

    RuntimeSlot good([] { return true; });
    ASSERT_NE(good.get(), nullptr);
    EXPECT_EQ(good.get(), good.get());
    EXPECT_NE(runtime(), nullptr);
}

TEST(ClientCache, OneClientPerBaseAndTimeout) {
    std::atomic<int> builds = 0;
    ClientCache cache([&](HttpConfig c) {
        ++builds;
        return HttpClient::make(std::move(c));
    });
    const HttpConfig config = HttpConfig::make("http://gw.example");
    // Eight threads ask for the same key at once. One build in total means that latecomers use the
    // first builder's client instead of making their own.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { EXPECT_TRUE(cache.client(config).has_value()); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(builds, 1);
    // Trailing slashes and blanks are gone before the key is made.
    EXPECT_TRUE(cache.client(HttpConfig::make(" http://gw.example// ")).has_value());
    EXPECT_EQ(builds, 1);
    // The time-out is part of the key: 5 ms gives an entry of its own beside the one ending in
    // "|30000".
    EXPECT_TRUE(cache.client(config.with_timeout_ms(5)).has_value());
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache_key(config), "http://gw.example|30000");
}

TEST(ClientCache, AFailedBuildIsNotRemembered) {
    int builds = 0;
    ClientCache cache([&](HttpConfig c) -> std::expected<HttpClient, HttpError> {
        if (++builds == 1) return std::unexpected(HttpError{"no pool"});
        return HttpClient::make(std::move(c));
    });
    const HttpConfig config = HttpConfig::make("http://gw.example");
    auto first = cache.client(config);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "no pool");
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(cache.client(config).has_value());
    EXPECT_EQ(builds, 2);
}

TEST(ClientCache, AFaultInsideTheLockPoisonsItForGood) {
    int builds = 0;
    ClientCache cache([&](HttpConfig c) -> std::expected<HttpClient, HttpError> {
        if (++builds == 2) throw std::runtime_error("fault");
        return HttpClient::make(std::move(c));
    });
    EXPECT_TRUE(cache.client(HttpConfig::make("http://a")).has_value());
    // The builder's exception does not leave client(): the caller gets it as an ordinary error.
    auto poisoned = cache.client(HttpConfig::make("http://b"));
    ASSERT_FALSE(poisoned.has_value());
    EXPECT_EQ(poisoned.error(), "the HTTP client cache is poisoned");
    // Every later lookup fails, cached keys included; nothing is built again.
    for (const char* base : {"http://a", "http://b", "http://c"}) {
        auto again = cache.client(HttpConfig::make(base));
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), "the HTTP client cache is poisoned");
    }
    EXPECT_EQ(builds, 2);
}

}  // namespace
