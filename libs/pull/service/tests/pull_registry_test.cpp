/*
 * Checks PullRegistry through its text interface. parse_specs turns a JSON list into pairs of key
 * and config, and configure brings the running groups in line with such a list, answering with
 * JSON that names the keys started, stopped and kept. The tests then call feed, advance, stats,
 * keys and stop on whatever configure left running. Each test that needs a registry builds its
 * own, so the order of calls matters only within a test. Answers are mostly compared as exact
 * text, which makes field order and spacing part of what is checked.
 */
#include "pull/service/pull_registry.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_pull::service;

// Stats of a key that is not running read the same as those of a group that has done nothing yet;
// only keys() tells the two apart.
const char* kZeros =
    R"({"delivered":0,"acked":0,"skipped":0,"failed":0,"intercepted":0,"round_errors":0})";
const char* kUnknownStep = R"({"step":"stop","reason":"unknown-group","fatal":false})";

// The size test puts a comma before each entry but the first, since out then holds more than the
// opening bracket. Keys are pasted in unescaped, so a quote or backslash in one would break the
// JSON.
std::string groups(std::initializer_list<const char*> keys) {
    std::string out = "[";
    for (const char* key : keys) {
        if (out.size() > 1) out += ",";
        out += std::string(R"({"key":")") + key + R"(","config":"{\"mode\":\"poll\"}"})";
    }
    return out + "]";
}

TEST(PullRegistry, ReadsTheGroupList) {
    // Indexes in the messages count from 0, and a key of blanks counts as no key. Once a key is
    // known the message names it instead, trimmed and escaped: ` x"y ` is reported as "x\"y".
    const struct {
        const char* text;
        const char* error;
    } failures[] = {
        {"[1", "groups is not valid JSON: "},
        {R"({"key":"a"})", "groups must be a JSON array"},
        {R"([{"key":"  ","config":"{}"}])", "group 0 has no key"},
        {R"([{"key":"a","config":"{}"},{"key":"b","config":"{}"},{"config":"{}"}])",
         "group 2 has no key"},
        {R"([5])", "group 0 has no key"},
        {R"([{"key":"a b","config":{}}])", R"(group "a b" has no config string)"},
        {R"([{"key":" x\"y ","config":1}])", R"(group "x\"y" has no config string)"},
    };
    for (const auto& f : failures) {
        const auto specs = parse_specs(f.text);
        ASSERT_FALSE(specs) << f.text;
        EXPECT_TRUE(specs.error().display().starts_with(f.error)) << specs.error().display();
    }
    // Keys are trimmed and extra fields ignored, but the config text is passed on unjudged:
    // neither x nor the empty text is JSON.
    const auto specs =
        parse_specs(R"([{"key":" a ","config":"x","other":1},{"key":"b","config":""}])");
    ASSERT_TRUE(specs);
    EXPECT_EQ(*specs, (std::vector<std::pair<std::string, std::string>>{{"a", "x"}, {"b", ""}}));
}

TEST(PullRegistry, ReconcilesRunningGroups) {
    PullRegistry registry;
    EXPECT_TRUE(registry.keys().empty());
    EXPECT_EQ(registry.configure("[]"), R"({"started":[],"stopped":[],"kept":[]})");
    EXPECT_EQ(registry.configure(groups({"b", "a"})),
              R"({"started":["a","b"],"stopped":[],"kept":[]})");
    // A different configuration text for a does not restart it.
    ASSERT_TRUE(registry.feed("a", R"({"status":"accepted"})"));
    // Against the running a and b, this list keeps a, drops b and adds c.
    EXPECT_EQ(registry.configure(R"([{"key":"a","config":"{\"limit\":3}"},)"
                                 R"({"key":"c","config":"{}"}])"),
              R"({"started":["c"],"stopped":["b"],"kept":["a"]})");
    // The delivery fed before the second configure is still counted, which shows that a kept its
    // service.
    EXPECT_EQ(
        registry.stats("a"),
        R"({"delivered":1,"acked":0,"skipped":0,"failed":0,"intercepted":0,"round_errors":0})");
    EXPECT_EQ(registry.keys(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(registry.configure("[]"), R"({"started":[],"stopped":["a","c"],"kept":[]})");
    EXPECT_TRUE(registry.keys().empty());
}

TEST(PullRegistry, AFailedConfigureChangesNothing) {
    PullRegistry registry;
    registry.configure(groups({"a", "b"}));
    // The good group c comes before the bad d, so a configure that started groups while still
    // reading the list would leave c running.
    const std::string bad = R"([{"key":"c","config":"{}"},{"key":"d","config":"{not json"}])";
    const std::string answer = registry.configure(bad);
    EXPECT_TRUE(answer.starts_with(R"({"started":[],"stopped":[],"kept":[],"error":"group d: )"))
        << answer;
    EXPECT_EQ(registry.keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(registry.configure("{}"),
              R"({"started":[],"stopped":[],"kept":[],"error":"groups must be a JSON array"})");
    EXPECT_EQ(registry.keys(), (std::vector<std::string>{"a", "b"}));
}

TEST(PullRegistry, UnknownKeys) {
    PullRegistry registry;
    // Both keys trim to g, and one group results.
    registry.configure(R"([{"key":"  g  ","config":"{}"},{"key":"g","config":"{\"limit\":1}"}])");
    EXPECT_EQ(registry.keys(), (std::vector<std::string>{"g"}));
    // Trimming belongs to configure; a lookup takes the key as given, so the padded form is
    // unknown.
    EXPECT_EQ(registry.advance("  g  "), kUnknownStep);
    EXPECT_EQ(registry.stats("nope"), kZeros);
    const auto fed = registry.feed("no\"pe", R"({"status":"accepted"})");
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().display(), R"(unknown pull group "no\"pe")");
    registry.stop("nope");
    // A known key forwards the service's own refusal.
    EXPECT_EQ(registry.feed("g", R"({"status":"x"})").error().display(),
              R"(unknown verdict status "x")");
}

TEST(PullRegistry, StopReleasesTheGroup) {
    PullRegistry registry;
    registry.configure(groups({"a", "b"}));
    registry.stop("a");
    EXPECT_EQ(registry.keys(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(registry.advance("a"), kUnknownStep);
    registry.stop("a");
    EXPECT_EQ(registry.keys(), (std::vector<std::string>{"b"}));
    // Listed again, the key gets a fresh service.
    EXPECT_EQ(registry.configure(groups({"a", "b"})),
              R"({"started":["a"],"stopped":[],"kept":["b"]})");
    EXPECT_EQ(registry.stats("a"), kZeros);
}

}  // namespace
