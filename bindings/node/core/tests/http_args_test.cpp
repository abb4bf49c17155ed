/*
 * Checks header_pairs and reply_json without a network: replies are set up by hand or made by
 * normalise from a status and a body. Tables pair inputs with expected texts, so a new case is one
 * more row. Refusals compare only the start of the message, while replies compare the whole JSON
 * text and with it the member order.
 */
#include "core/http_args.hpp"

#include <gtest/gtest.h>

namespace {

using orvane_node::header_pairs;
using orvane_node::reply_json;
using orvane_transport::http::Headers;
using orvane_transport::http::normalise;
using orvane_transport::http::Reply;

TEST(HeaderPairs, MembersInObjectOrder) {
    // The names are not in alphabetical order and one value is empty, so sorting the members or
    // dropping empty values would fail here.
    auto pairs = header_pairs(R"({"X-B":"2","Accept":"text/plain","X-A":""})");
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(*pairs, (Headers{{"X-B", "2"}, {"Accept", "text/plain"}, {"X-A", ""}}));
    EXPECT_TRUE(header_pairs("{}")->empty());
}

TEST(HeaderPairs, Refusals) {
    struct Case {
        const char* json;
        const char* prefix;
    };
    for (const Case c : {
             Case{"", "headers is not valid JSON: "},
             Case{"{", "headers is not valid JSON: "},
             Case{"[]", "headers must be a JSON object"},
             Case{"\"x\"", "headers must be a JSON object"},
             Case{R"({"X-A":"1","X-N":5})", R"(header "X-N" is not a string)"},
             Case{R"({"a\"b":null})", R"(header "a\"b" is not a string)"},
             // A name that would hide in the message shows what it holds.
             Case{"{\"X-\u200bA\":1}", R"(header "X-\u{200b}A" is not a string)"},
         }) {
        auto pairs = header_pairs(c.json);
        // Must stop the test on failure, because error() may not be called on a result that holds
        // a value.
        ASSERT_FALSE(pairs.has_value()) << c.json;
        // rfind with position 0 can match only at the start, which makes this a prefix test and
        // leaves the parser's own wording open.
        EXPECT_EQ(pairs.error().rfind(c.prefix, 0), 0u) << pairs.error();
    }
}

TEST(ReplyJson, Shapes) {
    struct Case {
        Reply reply;
        const char* json;
    };
    // The status is left at its default, which the first row expects to be 0.
    Reply unreachable;
    unreachable.error = "Could not connect";
    // The rows differ in what becomes of "error": on a 200 the text "soft" stays, on a 404 the
    // object {"x":1} gives way to "HTTP 404" in the same place, and a body that is not JSON serves
    // as both error and body.
    const Case cases[] = {
        {unreachable, R"({"status":0,"error":"Could not connect"})"},
        {normalise(200, R"({"data":1,"error":"soft","z":2})"),
         R"({"status":200,"data":1,"error":"soft","z":2})"},
        {normalise(404, "<h1>no</h1>"),
         R"({"status":404,"error":"<h1>no</h1>","body":"<h1>no</h1>"})"},
        {normalise(500, R"({"status":5,"a":1})"), R"({"status":500,"a":1,"error":"HTTP 500"})"},
        {normalise(404, R"({"error":{"x":1},"b":2})"),
         R"({"status":404,"error":"HTTP 404","b":2})"},
        {normalise(200, "[1]"), R"({"status":200,"data":[1]})"},
        {normalise(204, ""), R"({"status":204,"body":""})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply_json(c.reply), c.json);
}

}  // namespace
