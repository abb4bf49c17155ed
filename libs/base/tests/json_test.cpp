#include "base/json.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_base;

TEST(ParseJson, KeepsKeyOrder) {
    auto v = parse_json(R"({"b":1,"a":2,"c":{"z":1,"y":2}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(dump_compact(*v), R"({"b":1,"a":2,"c":{"z":1,"y":2}})");
}

TEST(ParseJson, DuplicateKeys) {
    auto last = parse_json(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(last);
    EXPECT_EQ(dump_compact(*last), R"({"a":3,"b":2})");

    auto refused = parse_json(R"({"a":1,"b":{"a":2},"a":3})", DuplicateKeys::refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "duplicate field `a`");
    // The same key in different objects is fine.
    EXPECT_TRUE(parse_json(R"([{"a":1},{"a":2,"b":{"a":3}}])", DuplicateKeys::refuse));

    auto outer = parse_json(R"({"a":1,"b":{"a":2},"a":3})", DuplicateKeys::refuse_outermost);
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error(), "duplicate field `a`");
    auto nested = parse_json(R"({"a":1,"b":{"c":2,"c":3},"d":[{"e":1,"e":2}]})",
                             DuplicateKeys::refuse_outermost);
    ASSERT_TRUE(nested);
    EXPECT_EQ(dump_compact(*nested), R"({"a":1,"b":{"c":3},"d":[{"e":2}]})");
    // An object inside an outermost array is not the outermost object.
    EXPECT_TRUE(parse_json(R"([{"a":1,"a":2}])", DuplicateKeys::refuse_outermost));
}

TEST(ParseJson, FailuresDescribeThePlace) {
    for (std::string_view bad : {"", "{", "nul", "[1,]", "{\"a\":1} x", "\"\xFF\""}) {
        auto v = parse_json(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().rfind("parse error at line ", 0), 0u) << v.error();
    }
}

TEST(ParseJson, DeepNestingIsRefused) {
    const std::string ok(kMaxJsonDepth, '[');
    EXPECT_TRUE(parse_json(ok + std::string(kMaxJsonDepth, ']')));
    const std::string deep(200000, '[');
    auto v = parse_json(deep);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find("nesting deeper than"), std::string::npos);
    // Brackets inside strings are text.
    EXPECT_TRUE(parse_json("\"" + deep + "\""));
}

TEST(DumpJson, CompactAndPretty) {
    Json v = Json::object();
    v["name"] = "x";
    v["list"] = Json::array({1, 2.0, true, nullptr});
    v["empty"] = Json::object();
    EXPECT_EQ(dump_compact(v), R"({"name":"x","list":[1,2.0,true,null],"empty":{}})");
    EXPECT_EQ(dump_pretty(v),
              "{\n  \"name\": \"x\",\n  \"list\": [\n    1,\n    2.0,\n    true,\n    null\n  ],\n"
              "  \"empty\": {}\n}");
}

TEST(DumpJson, InvalidUtf8NeverThrows) {
    Json v = std::string(
        "a\xFF"
        "b");
    EXPECT_EQ(dump_compact(v), "\"a\uFFFDb\"");
    EXPECT_EQ(dump_compact(Json("é\u2014")), "\"é\u2014\"");  // non-ASCII stays UTF-8
}

TEST(KindWord, EveryKind) {
    EXPECT_EQ(kind_word(Json()), "null");
    EXPECT_EQ(kind_word(Json(true)), "bool");
    EXPECT_EQ(kind_word(Json(1)), "number");
    EXPECT_EQ(kind_word(Json(-1.5)), "number");
    EXPECT_EQ(kind_word(Json("s")), "string");
    EXPECT_EQ(kind_word(Json::array()), "array");
    EXPECT_EQ(kind_word(Json::object()), "object");
}

}  // namespace
