// The pull service's configuration: defaults, the JSON keys and their
// fallbacks, and the endpoints.

#include "pull/service/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvane_pull::service;

// The two texts are stored as given, spaces and trailing slash included. The other values are the
// defaults that config_from_json falls back to in the tests below.
TEST(ServiceConfig, MakeKeepsTheTwoTextsAndDefaultsTheRest) {
    const ServiceConfig c = ServiceConfig::make(" http://gw/ ", " key ");
    EXPECT_EQ(c.base_url, " http://gw/ ");
    EXPECT_EQ(c.api_key, " key ");
    EXPECT_EQ(c.identity, "");
    EXPECT_EQ(c.anchor, "");
    EXPECT_EQ(c.agent_system_id, "");
    EXPECT_EQ(c.limit, 20u);
    EXPECT_EQ(c.interval_ms, 30'000u);
    EXPECT_EQ(c.mode, Mode::Auto);
    EXPECT_EQ(c.timeout_ms, 65'000u);
    EXPECT_EQ(c.ping_timeout_ms, 30'000u);
    EXPECT_FALSE(c.home.has_value());
    EXPECT_EQ(c.system_id, "");
    EXPECT_EQ(c.system_name, "");
    EXPECT_FALSE(c.host_context.personas_supported);
    EXPECT_TRUE(c.host_context.skills.empty());
    EXPECT_FALSE(c.month.has_value());
}

TEST(ServiceConfig, CloneIsIndependentIncludingTheHostContext) {
    ServiceConfig a = ServiceConfig::make("u", "k");
    a.host_context.skills = {"one"};
    a.home = "/h";
    ServiceConfig b = a.clone();
    // The skills list lies one level down in the host context, so a copy that shared it would show
    // the new entry in the source as well.
    b.host_context.skills.push_back("two");
    b.home = "/other";
    EXPECT_EQ(a.host_context.skills, std::vector<std::string>{"one"});
    EXPECT_EQ(*a.home, "/h");
    EXPECT_EQ(b.host_context.skills.size(), 2u);
}

TEST(ConfigFromJson, TextThatIsNotJsonFails) {
    // Text that does not parse is an error, unlike valid JSON of the wrong shape, which gives
    // defaults. The last text is a complete object with more behind it, so trailing content fails
    // too.
    for (const char* text : {"", "   ", "{", "{\"base_url\":}", "nope", "{\"a\":1} x"}) {
        EXPECT_FALSE(config_from_json(text).has_value()) << text;
    }
}

TEST(ConfigFromJson, TheFailureNeverQuotesTheKey) {
    // A configuration holds the API key: a broken text must not carry it
    // into the error the host shows or logs.
    const std::string secret = "sk-live-0123456789abcdef";
    // The break sits at a different place around the key each time: a trailing comma after it, a
    // missing comma after it, a string that never ends, and the key as a bare word. A parser
    // message that quotes the text near the error could carry the key in these cases.
    for (const std::string& text :
         {"{\"api_key\": \"" + secret + "\", }", "{\"api_key\": \"" + secret + "\" \"x\": 1}",
          "{\"api_key\": \"" + secret, "[\"" + secret + "\" " + secret + "]"}) {
        auto c = config_from_json(text);
        ASSERT_FALSE(c.has_value()) << text;
        EXPECT_EQ(c.error().display().find(secret), std::string::npos) << c.error().display();
        // The shorter search also catches a message that quotes only the beginning of the key.
        EXPECT_EQ(c.error().display().find("sk-live"), std::string::npos) << c.error().display();
    }
}

TEST(ConfigFromJson, ValuesThatAreNotObjectsGiveTheDefaults) {
    // Valid JSON that is not an object is read like an object without keys, so a host that passes
    // null still gets a usable set of defaults.
    for (const char* text : {"[]", "7", "\"x\"", "null", "true"}) {
        auto c = config_from_json(text);
        ASSERT_TRUE(c.has_value()) << text;
        EXPECT_EQ(c->base_url, "");
        EXPECT_EQ(c->api_key, "");
        EXPECT_EQ(c->limit, 20u);
        EXPECT_EQ(c->interval_ms, 30'000u);
        EXPECT_EQ(c->timeout_ms, 65'000u);
        EXPECT_EQ(c->ping_timeout_ms, 30'000u);
        EXPECT_EQ(c->mode, Mode::Auto);
        EXPECT_FALSE(c->home.has_value());
        EXPECT_FALSE(c->month.has_value());
    }
}

TEST(ConfigFromJson, ReadsEveryKey) {
    // Zero is a value of its own for limit and timeout_ms, not a sign for the default. The unknown
    // top-level key is ignored without an error, whereas unlisted keys inside host may be kept in
    // extra.
    auto c = config_from_json(R"({
        "base_url": " http://gw/ ", "api_key": " k ", "identity": "A@x", "anchor": "/ws",
        "agent_system_id": "asid", "system_id": "sys", "system_name": "Sys",
        "limit": 0, "interval_ms": 5, "timeout_ms": 0, "ping_timeout_ms": 7,
        "mode": "poll", "home": "/home/a", "month": "202601",
        "host": {"personas_supported": true, "toolset": "t", "skills": ["a", 3, "b"],
                 "soul": "kind", "other": 1},
        "unknown": [1, 2]
    })");
    ASSERT_TRUE(c.has_value()) << c.error().display();
    EXPECT_EQ(c->base_url, " http://gw/ ");
    EXPECT_EQ(c->api_key, " k ");
    EXPECT_EQ(c->identity, "A@x");
    EXPECT_EQ(c->anchor, "/ws");
    EXPECT_EQ(c->agent_system_id, "asid");
    EXPECT_EQ(c->system_id, "sys");
    EXPECT_EQ(c->system_name, "Sys");
    EXPECT_EQ(c->limit, 0u);
    EXPECT_EQ(c->interval_ms, 5u);
    EXPECT_EQ(c->timeout_ms, 0u);  // kept; the link applies its own floor
    EXPECT_EQ(c->ping_timeout_ms, 7u);
    EXPECT_EQ(c->mode, Mode::Poll);
    ASSERT_TRUE(c->home.has_value());
    EXPECT_EQ(*c->home, "/home/a");
    EXPECT_EQ(c->month, "202601");
    EXPECT_TRUE(c->host_context.personas_supported);
    EXPECT_EQ(c->host_context.toolset, "t");
    // The 3 between the two strings is dropped alone; the rest of the list stays in order.
    EXPECT_EQ(c->host_context.skills, (std::vector<std::string>{"a", "b"}));
    // Only "soul" is kept. "other" has a number as its value, and extra takes no such entry, as
    // the test of the wrong host shape shows too.
    ASSERT_EQ(c->host_context.extra.size(), 1u);
    EXPECT_EQ(c->host_context.extra_str("soul"), "kind");
}

TEST(ConfigFromJson, UnusableNumbersKeepTheirDefaults) {
    // One text is tried for all four number keys. limit is 32 bits wide and the other three are
    // 64, hence two expected values. An other of 0 means that the defaults stay, except for the
    // text "0".
    struct Case {
        const char* value;
        uint32_t limit;
        uint64_t other;
    };
    // 4294967295 is the largest value limit can hold. One more leaves it at 20 instead of wrapping
    // to 0, while the 64-bit keys take the number. "7.0" and "7e0" are refused although their
    // value is whole, because they are written as floating-point numbers.
    const Case cases[] = {
        {"4294967295", 4'294'967'295u, 4'294'967'295u},
        {"4294967296", 20, 4'294'967'296u},
        {"18446744073709551615", 20, 18'446'744'073'709'551'615u},
        {"18446744073709551616", 20, 0},  // past 64 bits: unusable
        {"-1", 20, 0},
        {"7.0", 20, 0},
        {"7e0", 20, 0},
        {"\"7\"", 20, 0},
        {"true", 20, 0},
        {"null", 20, 0},
        {"0", 0, 0},
    };
    for (const Case& k : cases) {
        const std::string v = k.value;
        auto c = config_from_json("{\"limit\":" + v + ",\"interval_ms\":" + v +
                                  ",\"timeout_ms\":" + v + ",\"ping_timeout_ms\":" + v + "}");
        ASSERT_TRUE(c.has_value()) << v;
        EXPECT_EQ(c->limit, k.limit) << v;
        // Tells the two meanings of 0 apart: for "-1" this is false and interval_ms is expected at
        // 30'000, for "0" it is true and 0 is expected.
        const bool usable = k.other != 0 || v == "0";
        EXPECT_EQ(c->interval_ms, usable ? k.other : 30'000u) << v;
        EXPECT_EQ(c->timeout_ms, usable ? k.other : 65'000u) << v;
        EXPECT_EQ(c->ping_timeout_ms, usable ? k.other : 30'000u) << v;
    }
}

TEST(ConfigFromJson, ModeWords) {
    // Words are compared exactly, so another case or a leading space gives Auto, as does a value
    // that is not text. "sse" is a second word for Stream.
    const std::pair<const char*, Mode> cases[] = {
        {"\"stream\"", Mode::Stream}, {"\"sse\"", Mode::Stream}, {"\"poll\"", Mode::Poll},
        {"\"SSE\"", Mode::Auto},      {"\"Poll\"", Mode::Auto},  {"\" poll\"", Mode::Auto},
        {"\"auto\"", Mode::Auto},     {"1", Mode::Auto},         {"null", Mode::Auto},
    };
    for (const auto& [value, mode] : cases) {
        auto c = config_from_json(std::string("{\"mode\":") + value + "}");
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->mode, mode) << value;
    }
}

TEST(ConfigFromJson, EmptyOrWrongTypedHomeAndMonthAreNone) {
    // An empty text counts as absent: the optional stays unset and does not hold an empty path or
    // month, so callers need to test only has_value().
    for (const char* text : {R"({"home":"","month":""})", R"({"home":1,"month":["202601"]})"}) {
        auto c = config_from_json(text);
        ASSERT_TRUE(c.has_value());
        EXPECT_FALSE(c->home.has_value()) << text;
        EXPECT_FALSE(c->month.has_value()) << text;
    }
}

TEST(ConfigFromJson, WrongTypedTextsKeepTheirDefaults) {
    // Nothing is converted: the number 1 does not become "1", and one wrong value does not fail
    // the whole configuration.
    auto c = config_from_json(R"({"base_url":1,"api_key":null,"identity":{},"anchor":[],
                                 "agent_system_id":true,"system_id":2,"system_name":false})");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->base_url, "");
    EXPECT_EQ(c->api_key, "");
    EXPECT_EQ(c->identity, "");
    EXPECT_EQ(c->anchor, "");
    EXPECT_EQ(c->agent_system_id, "");
    EXPECT_EQ(c->system_id, "");
    EXPECT_EQ(c->system_name, "");
}

TEST(ConfigFromJson, HostOfTheWrongShape) {
    // A host that is not an object is passed over as a whole, and the configuration is still
    // accepted.
    auto str = config_from_json(R"({"host":"personas"})");
    ASSERT_TRUE(str.has_value());
    EXPECT_FALSE(str->host_context.personas_supported);
    EXPECT_TRUE(str->host_context.skills.empty());
    EXPECT_TRUE(str->host_context.extra.empty());

    // Inside an object each key is judged alone. The text "true" is not taken as a boolean, and
    // "a" is not turned into a list of one skill.
    auto typed = config_from_json(
        R"({"host":{"personas_supported":"true","toolset":1,"skills":"a","soul":3}})");
    ASSERT_TRUE(typed.has_value());
    EXPECT_FALSE(typed->host_context.personas_supported);
    EXPECT_FALSE(typed->host_context.toolset.has_value());
    EXPECT_TRUE(typed->host_context.skills.empty());
    EXPECT_TRUE(typed->host_context.extra.empty());
}

}  // namespace
