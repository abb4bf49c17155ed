/*
 * Checks the parts of the HTTP client that need no server: how a configuration is built, how a
 * path joins the base address, and how a status and body text become a Reply. Most inputs sit in
 * tables of cases, and a failing check prints the path or body so the broken row can be found. The
 * Reply tests all go through normalise, so a change there shows in several of them at once.
 */
#include "transport/http.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace orvane_transport::http;
using orvane_base::Json;

TEST(HttpConfig, TrimsTheBaseAndJoinsPaths) {
    // The outer blanks must come off as well as the slashes: here the slashes are at the end only
    // once the two spaces after them are gone. U+3000 and U+00A0 count as blanks too, as the third
    // check shows.
    const HttpConfig config = HttpConfig::make("  https://gw.example/api//  ");
    EXPECT_EQ(config.base_url, "https://gw.example/api");
    EXPECT_EQ(config.timeout_ms, 30'000u);
    EXPECT_EQ(HttpConfig::make("\u3000http://x/\u00a0").base_url, "http://x");

    EXPECT_EQ(ensure_leading_slash(""), "/");
    EXPECT_EQ(ensure_leading_slash("a/b"), "/a/b");
    EXPECT_EQ(ensure_leading_slash("/a"), "/a");
}

TEST(HttpConfig, TimeoutZeroMeansTheDefault) {
    const HttpConfig config = HttpConfig::make("http://x");
    EXPECT_EQ(config.with_timeout_ms(0).timeout_ms, 30'000u);
    EXPECT_EQ(config.with_timeout_ms(65'000).timeout_ms, 65'000u);
}

TEST(HttpConfig, ClientIdIsOneProcessWideHexText) {
    const std::string& id = process_client_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(HttpConfig::make("http://a").client_id, id);
    EXPECT_EQ(HttpConfig::make("http://b").client_id, id);
}

TEST(HttpClient, UrlJoining) {
    auto client = HttpClient::make(HttpConfig::make(" https://gw.example// "));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    struct Case {
        const char* path;
        const char* url;
    };
    for (const Case c : {
             Case{"api/v1/send", "https://gw.example/api/v1/send"},
             Case{"/api/v1/send", "https://gw.example/api/v1/send"},
             Case{"", "https://gw.example/"},
             Case{"https://other.example/x", "https://other.example/x"},
             Case{"http://other.example/x", "http://other.example/x"},
             Case{"HTTPS://other.example/x", "https://gw.example/HTTPS://other.example/x"},
         }) {
        EXPECT_EQ(client->url(c.path), c.url) << c.path;
    }
}

TEST(Reply, NormaliseTable) {
    struct Case {
        uint16_t status;
        std::string text;
        Json fields;
        std::optional<std::string> error;
        std::optional<std::string> body_text;
    };
    const auto none = std::nullopt;
    // An object gives its members minus "status", an array goes under "data", and other JSON stays
    // as raw text in body_text. Failing statuses take the error from a string "error" member, else
    // "HTTP 404" and the like for objects, or the body itself when it is not JSON. Arrays and bare
    // JSON values set no error, even at 500.
    const Case cases[] = {
        {204, "", Json::object(), none, ""},
        {500, "", Json::object(), "", ""},
        {200, "not json", Json::object(), none, "not json"},
        {404, "<html>gone</html>", Json::object(), "<html>gone</html>", "<html>gone</html>"},
        {200, "{} trailing", Json::object(), none, "{} trailing"},
        {200, R"({"status":"x","error":"boom"})", Json::parse(R"({"error":"boom"})"), "boom", none},
        {200, R"({"b":1,"a":2})", Json::parse(R"({"b":1,"a":2})"), none, none},
        {404, R"({"error":{"x":1}})", Json::parse(R"({"error":{"x":1}})"), "HTTP 404", none},
        {401, R"({"ok":false})", Json::parse(R"({"ok":false})"), "HTTP 401", none},
        {500, "[1,2]", Json::parse(R"({"data":[1,2]})"), none, none},
        {500, R"("oops")", Json::object(), none, R"("oops")"},
        {503, "null", Json::object(), none, "null"},
        {200, " 42 ", Json::object(), none, " 42 "},
    };
    for (const auto& c : cases) {
        const Reply r = normalise(c.status, c.text);
        EXPECT_EQ(r.status, c.status) << c.text;
        // Comparing the dumped text makes member order count as well as content.
        EXPECT_EQ(r.fields.dump(), c.fields.dump()) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.body_text, c.body_text) << c.text;
    }
}

TEST(Reply, ObjectMembersKeepTheirOrder) {
    const Reply r = normalise(200, R"({"z":1,"status":2,"a":3,"error":"e","m":4})");
    // Filling the gap left by "status" with the last member would give z, m, a, error and fail
    // here.
    EXPECT_EQ(r.fields.dump(), R"({"z":1,"a":3,"error":"e","m":4})");
}

TEST(Reply, AckedTakesOnlyWholeUnsignedNumbers) {
    struct Case {
        const char* body;
        uint64_t acked;
    };
    // The number must be written as an unsigned integer: 3.0 and 1e2 are whole in value but still
    // give 0. The array [3] gives 0 because it has no member of that name.
    for (const Case c : {
             Case{R"({"acked":3})", 3},
             Case{R"({"acked":18446744073709551615})", UINT64_MAX},
             Case{R"({"acked":-1})", 0},
             Case{R"({"acked":2.5})", 0},
             Case{R"({"acked":3.0})", 0},
             Case{R"({"acked":1e2})", 0},
             Case{R"({"acked":"3"})", 0},
             Case{R"({"other":3})", 0},
             Case{R"([3])", 0},
         }) {
        EXPECT_EQ(normalise(200, c.body).acked(), c.acked) << c.body;
    }
}

TEST(Reply, StatusPredicates) {
    EXPECT_TRUE(normalise(401, "").is_auth_fatal());
    EXPECT_TRUE(normalise(403, "").is_auth_fatal());
    EXPECT_FALSE(normalise(409, "").is_auth_fatal());
    EXPECT_TRUE(normalise(409, "").is_slot_occupied());
    EXPECT_FALSE(normalise(200, "").is_slot_occupied());
}

}  // namespace
