#include "base/json.hpp"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

    // The `a` inside `b` belongs to another object and is passed over; the third `a` is the one
    // that repeats a key of the outer object.
    auto refused = parse_json(R"({"a":1,"b":{"a":2},"a":3})", DuplicateKeys::refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "duplicate field `a`");
    // The same key in different objects is fine.
    EXPECT_TRUE(parse_json(R"([{"a":1},{"a":2,"b":{"a":3}}])", DuplicateKeys::refuse));

    auto outer = parse_json(R"({"a":1,"b":{"a":2},"a":3})", DuplicateKeys::refuse_outermost);
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error(), "duplicate field `a`");
    // Both nested repeats, `c` in a member object and `e` in an object inside an array, fall back
    // to keeping the last value.
    auto nested = parse_json(R"({"a":1,"b":{"c":2,"c":3},"d":[{"e":1,"e":2}]})",
                             DuplicateKeys::refuse_outermost);
    ASSERT_TRUE(nested);
    EXPECT_EQ(dump_compact(*nested), R"({"a":1,"b":{"c":3},"d":[{"e":2}]})");
    // An object inside an outermost array is not the outermost object.
    EXPECT_TRUE(parse_json(R"([{"a":1,"a":2}])", DuplicateKeys::refuse_outermost));
}

// An object of `n` members named k<n-1> down to k0, so that their order is
// not the sorted one.
std::string members_text(int n, std::string_view extra = "") {
    std::string text = "{";
    // Each member brings its own comma, which also joins `extra` on. Without `extra` the last
    // comma is dropped below: n = 2 gives {"k1":1,"k0":0}.
    for (int i = n - 1; i >= 0; --i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text += extra;
    if (text.back() == ',') text.pop_back();
    return text + "}";
}

TEST(ParseJson, LargeObjectsKeepOrderAndDuplicateRules) {
    // Past a few members the reader looks keys up through an index; the rules
    // must not change with it.
    const auto big = parse_json(members_text(3000));
    ASSERT_TRUE(big);
    ASSERT_EQ(big->size(), 3000u);
    // Sorted keys would put k0 first and k2999 elsewhere, so the two ends together show that the
    // order is that of the text.
    EXPECT_EQ(big->begin().key(), "k2999");
    EXPECT_EQ(big->get_ref<const Json::object_t&>().back().first, "k0");

    // With 40 members the index, built at the 16th, is in use when the repeats arrive. k39 stands
    // at position 0 and k0 at position 39; both take their new value in place, so the size stays
    // 40 and the ends keep their keys.
    const auto last = parse_json(members_text(40, R"("k39":"again","k0":"end")"));
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 40u);
    EXPECT_EQ(last->begin().key(), "k39");
    EXPECT_EQ(last->begin().value(), "again");
    EXPECT_EQ(last->get_ref<const Json::object_t&>().back().second, "end");

    // k7 stands at position 32, so it entered the index one by one after the index was built from
    // the first 16 members. The object is the outermost one, so both modes must refuse it.
    for (const auto mode : {DuplicateKeys::refuse, DuplicateKeys::refuse_outermost}) {
        const auto refused = parse_json(members_text(40, R"("k7":1)"), mode);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "duplicate field `k7`");
    }
    // Inside an array the same object is no longer outermost, which is where the two modes part.
    EXPECT_FALSE(parse_json("[" + members_text(40, R"("k7":1)") + "]", DuplicateKeys::refuse));
    EXPECT_TRUE(
        parse_json("[" + members_text(40, R"("k7":1)") + "]", DuplicateKeys::refuse_outermost));
}

TEST(ParseJson, TheFirstRepeatedKeyInTextOrderIsReported) {
    // The nested repeat comes first in the text, though its object closes last.
    const auto v = parse_json(R"({"a":{"x":1,"x":2},"b":1,"b":2})", DuplicateKeys::refuse);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "duplicate field `x`");
    // This mode passes over the nested `x`, so the first repeat that counts is the outer `b`.
    const auto outer =
        parse_json(R"({"a":{"x":1,"x":2},"b":1,"b":2})", DuplicateKeys::refuse_outermost);
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error(), "duplicate field `b`");
    // A repeat before a syntax fault is reported as the repeat: the text is
    // read from the start.
    EXPECT_EQ(parse_json(R"({"a":1,"a":2,)", DuplicateKeys::refuse).error(), "duplicate field `a`");
    // Keys are compared by their decoded text.
    EXPECT_EQ(parse_json(R"({"\u0061":1,"a":2})", DuplicateKeys::refuse).error(),
              "duplicate field `a`");
}

TEST(ParseJson, FailuresDescribeThePlace) {
    // The texts fail in different ways: nothing at all, an open object, a broken literal, a
    // trailing comma, a second value and a bad byte. rfind with position 0 tests for a prefix.
    for (std::string_view bad : {"", "{", "nul", "[1,]", "{\"a\":1} x", "\"\xFF\""}) {
        auto v = parse_json(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().rfind("parse error at line ", 0), 0u) << v.error();
    }
}

TEST(ParseJson, FailuresNeverQuoteTheInput) {
    // Configurations and group lists carry API keys, and failure texts reach
    // thrown errors and reports: the place and reason stay, the text goes.
    const std::string secret = "sk-live-7f3Qx9Zr";
    struct Case {
        std::string text;
        std::string place;   // "line L, column C"
        std::string reason;  // part of the reason
    };
    const std::vector<Case> cases = {
        {R"({"api_key":")" + secret, "line 1, column 29", "missing closing quote"},
        {R"({"api_key":)" + secret + "}", "line 1, column 12", "invalid literal"},
        {R"({"api_key":")" + secret + R"(" x})", "line 1, column 31", "expected '}'"},
        {R"({"api_key":")" + secret + R"(\q"})", "line 1, column 30", "after backslash"},
        {R"({"api_key":")" + secret + R"(\u12"})", "line 1, column 33", "4 hex digits"},
        {R"({"api_key":")" + secret + "\n\"}", "line 1, column 29", "control character"},
        {R"({"api_key":")" + secret + "\xC3\"}", "line 1, column 30", "ill-formed UTF-8"},
        {R"({")" + secret + R"(" 1})", "line 1, column 21", "expected ':'"},
        {"{\n  \"groups\": [\n    {\"key\": \"" + secret + "\" \"x\"}\n  ]\n}", "line 3, column 34",
         "unexpected string literal"},
        {"[\"" + secret + "\",\n 1e400]", "line 2, column 6", "number overflow"},
        {"\"" + secret + "\" tail", "line 1, column 21", "expected end of input"},
        {"\"" + secret + "\"\n\n  " + secret, "line 3, column 3", "invalid literal"},
        {R"({"api_key":")" + secret + R"("})" + std::string(3, '}'), "line 1, column 31",
         "expected end of input"},
        {"[\"" + secret + "\"," + std::string(600, '['), "line 1, column 532", "nesting deeper"},
        {"tr" + secret, "line 1, column 3", "invalid literal"},
    };
    for (const auto& c : cases) {
        const auto v = parse_json(c.text);
        ASSERT_FALSE(v) << c.text;
        const std::string& failure = v.error();
        EXPECT_EQ(failure.rfind("parse error at " + c.place + ": ", 0), 0u) << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        // Looks for a middle piece of the secret, so that a shortened quotation is caught as well
        // as a whole one.
        EXPECT_EQ(failure.find("7f3Qx9"), std::string::npos) << failure;
        EXPECT_EQ(failure.find("last read"), std::string::npos) << failure;
    }
}

TEST(ParseJson, NumbersKeepTheirKinds) {
    enum Kind { unsigned_, signed_, floating };
    struct Case {
        std::string_view text;
        Kind kind;
        std::string dumped;
    };
    // The integers sit on both sides of the 64-bit limits: 18446744073709551615 is the largest
    // unsigned value, and one more turns into a double, as does one below the smallest signed
    // value. 1e-400 underflows to zero without failing, while 4.9e-324 is the smallest double
    // above zero and is written back in its shortest form, 5e-324.
    const std::vector<Case> cases = {
        {"0", unsigned_, "0"},
        {"7", unsigned_, "7"},
        {"-0", signed_, "0"},
        {"-7", signed_, "-7"},
        {"9223372036854775807", unsigned_, "9223372036854775807"},
        {"18446744073709551615", unsigned_, "18446744073709551615"},
        {"18446744073709551616", floating, "1.8446744073709552e+19"},
        {"-9223372036854775808", signed_, "-9223372036854775808"},
        {"-9223372036854775809", floating, "-9.223372036854776e+18"},
        {"123456789012345678901234567890", floating, "1.2345678901234568e+29"},
        {"1.0", floating, "1.0"},
        {"1E2", floating, "100.0"},
        {"-0.0", floating, "-0.0"},
        {"0.1e-2", floating, "0.001"},
        {"1e-400", floating, "0.0"},
        {"4.9e-324", floating, "5e-324"},
        {"1.7976931348623157e308", floating, "1.7976931348623157e+308"},
    };
    auto kind_of = [](const Json& v) {
        // is_number_integer also holds for unsigned values, so the unsigned test has to come
        // first.
        return v.is_number_unsigned() ? unsigned_ : v.is_number_integer() ? signed_ : floating;
    };
    for (const auto& c : cases) {
        // Alone, in an array, and beside a string holding "-0", which sends
        // the text down the exact reader.
        for (const std::string& text : {std::string(c.text), "[" + std::string(c.text) + "]",
                                        R"({"note":"a -0 b","n":)" + std::string(c.text) + "}"}) {
            // parse_json looks for "-0" in the text after the builder has seen an integer zero, so
            // the note changes the path for 0 and -0, while 7 stays with the fast reader.
            const auto v = parse_json(text);
            ASSERT_TRUE(v) << text << ": " << v.error();
            // operator[] on a const value does not add a missing key, so "n" has to be there. The
            // reference points into `v`, which outlives it.
            const Json& n = v->is_array() ? (*v)[0] : v->is_object() ? (*v)["n"] : *v;
            EXPECT_EQ(kind_of(n), c.kind) << text;
            EXPECT_EQ(dump_compact(n), c.dumped) << text;
        }
    }
    // One -0 sends the whole text to the exact reader, and the plain 0 beside it must still come
    // out unsigned.
    const auto mixed = parse_json("[0,-0,1]");
    ASSERT_TRUE(mixed);
    EXPECT_TRUE((*mixed)[0].is_number_unsigned());
    EXPECT_FALSE((*mixed)[1].is_number_unsigned());
    EXPECT_TRUE((*mixed)[1].is_number_integer());
    // -0.0 == 0.0 holds, so the sign bit is what tells them apart.
    EXPECT_TRUE(std::signbit(parse_json("[-0.0]")->at(0).get<double>()));
    // The first three overflow a double, the third just beyond the largest one,
    // 1.7976931348623157e308, accepted above. The others break the number grammar of JSON.
    for (std::string_view bad : {"1e400", "-1e400", "[1.7976931348623159e308]", "01", "1.", ".5",
                                 "+1", "-", "1e", "NaN", "0x10"}) {
        const auto v = parse_json(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().rfind("parse error at line 1, column ", 0), 0u) << v.error();
    }
}

TEST(ParseJson, StringsMustBeWellFormedUtf8) {
    for (std::string_view bad : {
             "\"\xFF\"",              // never a UTF-8 byte
             "\"\x80\"",              // a continuation without a lead
             "\"\xC0\x80\"",          // overlong NUL
             "\"\xE2\x82\"",          // cut short
             "\"\xED\xA0\x80\"",      // an encoded surrogate
             "\"\xF4\x90\x80\x80\"",  // past U+10FFFF
             "\"a\x01z\"",            // a control character
             "\"a\tz\"",
         }) {
        const auto v = parse_json(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().rfind("parse error at line 1, column ", 0), 0u) << v.error();
    }
    struct Good {
        std::string_view text;
        std::string value;
    };
    for (const auto& [text, value] : std::vector<Good>{
             {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
             {"\"\xF0\x9F\x98\x80 gr\xC3\xBC\xC3\x9F\"", "\xF0\x9F\x98\x80 gr\xC3\xBC\xC3\x9F"},
             {"\"\\u00e9\\/\\n\\\"\"", "\xC3\xA9/\n\""},
             {"\"a\\u0000b\"", std::string("a\0b", 3)},
             {"\"\x7F\"", "\x7F"},
         }) {
        const auto v = parse_json(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->get<std::string>(), value) << text;
    }
}

TEST(ParseJson, AnUnpairedSurrogateEscapeReadsAsTheReplacementCharacter) {
    // JavaScript writes half of a pair as its own escape when a string is cut
    // between the halves; the rest of the text must still be read.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string_view text;
        std::string value;
    };
    for (const auto& [text, value] : std::vector<Case>{
             {R"("\ud83d")", fffd},
             {R"("\uDE00")", fffd},
             {R"("subject \ud83d")", "subject " + fffd},
             {R"("\ud83d\u0041")", fffd + "A"},
             {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
             {R"("\ude00\ud83d")", fffd + fffd},
             {R"("\ud83d\\ude00")", fffd + "\\ude00"},  // the second is no escape
             {R"("\\ud83d")", "\\ud83d"},
             {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
         }) {
        for (const auto unheld : {Unheld::refuse, Unheld::as_null}) {
            const auto v = parse_json(text, DuplicateKeys::keep_last, unheld);
            ASSERT_TRUE(v) << text << ": " << v.error();
            EXPECT_EQ(v->get<std::string>(), value) << text;
            EXPECT_EQ(*parse_json_exact(text, DuplicateKeys::keep_last, unheld), *v) << text;
        }
    }
    // In keys too, and beside the other members, which read as written.
    const auto keys = parse_json(R"({"a\udc00":1,"b":["\ud800",2]})", DuplicateKeys::refuse);
    ASSERT_TRUE(keys);
    EXPECT_EQ(dump_compact(*keys), "{\"a" + fffd + "\":1,\"b\":[\"" + fffd + "\",2]}");
    // A fault after the escape is found where it stands.
    EXPECT_EQ(
        parse_json("[\"\\ud800\", x]").error(),
        "parse error at line 1, column 12: syntax error while parsing value - invalid literal");
    // Only escapes are mended: an encoded surrogate is ill-formed UTF-8.
    EXPECT_FALSE(parse_json("\"\xED\xA0\x80\""));
    std::string copy;
    EXPECT_EQ(json_text_as_read(R"(["\ud83d",1e400])", copy, Unheld::refuse),
              R"(["\ufffd",1e400])");
    EXPECT_EQ(json_text_as_read(R"(["\ud83d",1e400])", copy, Unheld::as_null),
              R"(["\ufffd",null ])");
    const std::string_view plain = R"(["\ud83d\ude00",1e300])";
    EXPECT_EQ(json_text_as_read(plain, copy, Unheld::as_null).data(), plain.data())
        << "a text that needs no mending is not copied";
}

TEST(ParseJson, WhatTheReaderCannotHoldReadsAsNullWhenAsked) {
    const auto deep = [](int levels, std::string_view inner) {
        return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    // The array that opens at level 513 stands as null, its siblings stay.
    const std::string past = "[1," + deep(kMaxJsonDepth, "\"x\"") + ",2]";
    EXPECT_FALSE(parse_json(past));
    const auto nulled = parse_json(past, DuplicateKeys::keep_last, Unheld::as_null);
    ASSERT_TRUE(nulled) << nulled.error();
    EXPECT_EQ(dump_compact(*nulled), "[1," + deep(kMaxJsonDepth - 1, "null") + ",2]");
    // Objects alike, whatever lies past the limit, and at any depth below it.
    std::string objects;
    for (int i = 0; i < 600; ++i)
        objects += R"({"a":)";
    objects += R"({"k":[1,"]",{"x":1e999}]})" + std::string(600, '}');
    const auto mail = parse_json(R"({"subject":"s","body":)" + objects + R"(,"to":"t"})",
                                 DuplicateKeys::refuse, Unheld::as_null);
    ASSERT_TRUE(mail) << mail.error();
    EXPECT_EQ((*mail)["to"], "t");
    const Json* at = &(*mail)["body"];
    int levels = 1;
    while (at->is_object()) {
        at = &(*at)["a"];
        ++levels;
    }
    EXPECT_TRUE(at->is_null());
    EXPECT_EQ(levels, kMaxJsonDepth);
    // Numbers beyond a double, each alone; a number a double holds stays.
    const auto numbers = parse_json(
        "[1e400,-1e400,1.5E+309,1e-400," + std::string(400, '9') + ",1e308,18446744073709551616]",
        DuplicateKeys::keep_last, Unheld::as_null);
    ASSERT_TRUE(numbers) << numbers.error();
    EXPECT_EQ(dump_compact(*numbers), "[null,null,null,0.0,null,1e+308,1.8446744073709552e+19]");
    // The text must still be JSON: a broken value past the limit, or a
    // broken number, fails as it would at any depth.
    EXPECT_FALSE(parse_json(deep(600, "1 2"), DuplicateKeys::keep_last, Unheld::as_null));
    EXPECT_FALSE(parse_json(deep(600, "") + "]", DuplicateKeys::keep_last, Unheld::as_null));
    EXPECT_FALSE(parse_json("[1e400e1]", DuplicateKeys::keep_last, Unheld::as_null));
    EXPECT_FALSE(parse_json("[01e400]", DuplicateKeys::keep_last, Unheld::as_null));
    EXPECT_EQ(parse_json("[1e400, x]", DuplicateKeys::keep_last, Unheld::as_null).error(),
              parse_json("[1    , x]").error());
    // Brackets and numbers inside strings are text.
    EXPECT_EQ(*parse_json(R"(["1e400","[[["])", DuplicateKeys::keep_last, Unheld::as_null),
              Json::array({"1e400", "[[["}));
    // A whole text past the limit is null too.
    EXPECT_EQ(*parse_json(deep(200000, ""), DuplicateKeys::keep_last, Unheld::as_null),
              *parse_json(deep(kMaxJsonDepth, "null")));
}

TEST(ParseJson, ByteOrderMarkAndNulByte) {
    EXPECT_EQ(dump_compact(*parse_json("\xEF\xBB\xBF{\"a\":[1]}")), R"({"a":[1]})");
    // The mark is skipped at byte 0 alone; after a blank it is a fault.
    EXPECT_FALSE(parse_json(" \xEF\xBB\xBF{}"));
    // Once the mark is taken off, an empty text is left, and that holds no value.
    EXPECT_FALSE(parse_json("\xEF\xBB\xBF"));
    // A NUL byte outside a string ends the text, as it always has.
    const auto cut = parse_json(std::string_view("{\"a\":1}\0tail", 12));
    ASSERT_TRUE(cut);
    EXPECT_EQ(dump_compact(*cut), R"({"a":1})");
    // Here the NUL ends the text before a value has begun.
    EXPECT_FALSE(parse_json(std::string_view("\0", 1)));
}

TEST(ParseJson, AgreesWithTheExactReaderOnMangledTexts) {
    // Texts mangled at random, read by parse_json and by nlohmann's reader
    // itself: both take the same texts, with the same values.
    const std::vector<std::string> seeds = {
        R"({"id":7,"email":"a@b","headers":{"X":["1",2.5,-3,null]},"body":{"t":"x\u00e9"}})",
        R"([1e5,-0,0.0,1E-2,"\n\t\"\\",true,false,{"":{}},[]])",
        "\"\\ud800\\udc00\xC3\xA9\xF0\x9F\x98\x80\"",
        R"({"a":1,"a":{"b":2,"b":3},"c":18446744073709551615})",
    };
    const std::string alphabet = std::string("{}[]:,\"\\u0123456789abcdefE.+- \t\n\r\x01") +
                                 "\xC3\xA9\xED\xA0\x80\xF0\x9F\xFF\xC0\xEF\xBB\xBF" +
                                 std::string(1, '\0');
    std::mt19937 random(14);
    int accepted = 0;
    for (int round = 0; round < 10000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        for (auto edits = 1 + random() % 3; edits > 0; --edits) {
            const std::size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    if (at < text.size()) text[at] = c;
            }
        }
        Json expected;
        bool exact = true;
        try {
            // nlohmann reads an unpaired surrogate escape as a fault.
            std::string copy;
            const std::string_view read = json_text_as_read(text, copy, Unheld::refuse);
            expected = Json::parse(read.begin(), read.end());
        } catch (const Json::exception&) {
            exact = false;
        }
        const auto ours = parse_json(text);
        ASSERT_EQ(ours.has_value(), exact) << dump_compact(Json(text));
        if (!exact) continue;
        ++accepted;
        // Equality takes 0 and -0 as equal whatever their kinds; compare the
        // kinds through the dump of a kind list as well.
        ASSERT_EQ(*ours, expected) << dump_compact(Json(text));
        ASSERT_EQ(dump_compact(*ours), dump_compact(expected));
        std::vector<Json::value_t> ours_kinds, expected_kinds;
        auto kinds = [](auto&& self, const Json& v, std::vector<Json::value_t>& out) -> void {
            out.push_back(v.type());
            if (v.is_structured())
                for (const auto& item : v)
                    self(self, item, out);
        };
        kinds(kinds, *ours, ours_kinds);
        kinds(kinds, expected, expected_kinds);
        ASSERT_EQ(ours_kinds, expected_kinds) << dump_compact(Json(text));
    }
    EXPECT_GT(accepted, 500);
}

TEST(ParseJson, LargeTextsAndThreads) {
    // A text past the size a thread keeps its reader for, then small ones.
    std::string big = "[";
    for (int i = 0; i < 100000; ++i)
        big += R"({"n":)" + std::to_string(i) + R"(,"s":"some text"},)";
    // Turns the comma after the last item into the closing bracket.
    big.back() = ']';
    // At over 2 MiB the text is far past the 256 KiB limit, so parse_json gives it a reader of its
    // own, sized to the text.
    ASSERT_GT(big.size(), std::size_t{2} << 20);
    const auto v = parse_json(big);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), 100000u);
    EXPECT_EQ((*v)[99999]["n"], 99999);
    // Back to the thread's kept reader, which the large text did not go through.
    EXPECT_EQ(dump_compact(*parse_json(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");

    std::vector<std::thread> threads;
    // Thread t writes good[t] alone, and the vector has its full size before the threads start, so
    // no lock is needed.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 200; ++i) {
                const std::string text =
                    R"({"t":)" + std::to_string(t) + R"(,"i":)" + std::to_string(i) + "}";
                const auto parsed = parse_json(text);
                if (parsed && (*parsed)["t"] == t && (*parsed)["i"] == i) ++good[t];
            }
        });
    }
    // The joins make the threads' counts visible to the comparison below and end their use of
    // `good`.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(4, 200));
}

TEST(ParseJson, ATextReadAgainWhileItGrowsAndShrinks) {
    // One thread's kept reader grows past its first size, doubles, reaches
    // the kept size and gives way to a reader of its own; every read agrees
    // with the exact reader, also after a larger text left bytes behind.
    std::vector<std::size_t> counts;
    // Gives 1, 2, 4, 7, 11 and so on up to 8090. At that count the text is about 274,000 bytes,
    // past the 262,144 a kept reader takes; the count before it, 5393, stays within.
    for (std::size_t n = 1; n < 12'000; n = n * 3 / 2 + 1)
        counts.push_back(n);
    // Appends half of each count, from 4045 down to 0. The start index is taken before the first
    // append, so the loop does not walk over what it adds.
    for (std::size_t i = counts.size(); i-- > 0;)
        counts.push_back(counts[i] / 2);
    std::string text;
    for (const std::size_t n : counts) {
        text = "[";
        for (std::size_t i = 0; i < n; ++i)
            text += R"({"k":")" + std::to_string(i) + R"(","v":[true,null,-1.5]},)";
        text.back() = ']';
        // With no items the line above has turned the lone "[" into "]", so the empty array is
        // written out.
        if (n == 0) text = "[]";
        const auto fast = parse_json(text);
        // Reads the same text without the kept buffers, so bytes left over from a longer text
        // would show up as a difference.
        const auto exact = parse_json_exact(text);
        ASSERT_TRUE(fast && exact) << n;
        ASSERT_EQ(dump_compact(*fast), dump_compact(*exact)) << n;
    }
    EXPECT_GT(text.size(), 0u);
}

TEST(ParseJson, DeepNestingIsRefused) {
    const std::string ok(kMaxJsonDepth, '[');
    // Exactly 512 levels are still accepted; the limit refuses the 513th.
    EXPECT_TRUE(parse_json(ok + std::string(kMaxJsonDepth, ']')));
    // These brackets are also left unclosed, yet the depth is what gets reported, since it is
    // checked before nlohmann reads the text.
    const std::string deep(200000, '[');
    auto v = parse_json(deep);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find("nesting deeper than"), std::string::npos);
    // Brackets inside strings are text.
    EXPECT_TRUE(parse_json("\"" + deep + "\""));

    // Objects count as arrays do, at the limit and past it.
    std::string objects;
    for (int i = 0; i < kMaxJsonDepth; ++i)
        objects += R"({"a":)";
    EXPECT_TRUE(parse_json(objects + "1" + std::string(kMaxJsonDepth, '}')));
    const auto past = parse_json("\n  " + objects + "{}" + std::string(kMaxJsonDepth, '}'));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "parse error at line 2, column " +
                                std::to_string(3 + 5 * kMaxJsonDepth) +
                                ": nesting deeper than 512 levels");
}

TEST(ParseJsonNamed, TheFailureNamesTheText) {
    EXPECT_EQ(parse_json_named("", "payload").error().rfind("payload is not valid JSON: ", 0), 0u);
    EXPECT_EQ(parse_json_named("[1", "groups").error(),
              "groups is not valid JSON: " + parse_json("[1").error());
    // An expected equals a plain value when it holds one that compares equal. The read 3 is
    // unsigned and Json(3) signed, which nlohmann compares by value.
    EXPECT_EQ(parse_json_named(" 3 ", "payload"), Json(3));
}

TEST(DumpJson, CompactAndPretty) {
    Json v = Json::object();
    v["name"] = "x";
    // The 2.0 has to keep its fraction in the output, so that reading it back gives a double
    // again.
    v["list"] = Json::array({1, 2.0, true, nullptr});
    v["empty"] = Json::object();
    EXPECT_EQ(dump_compact(v), R"({"name":"x","list":[1,2.0,true,null],"empty":{}})");
    EXPECT_EQ(dump_pretty(v),
              "{\n  \"name\": \"x\",\n  \"list\": [\n    1,\n    2.0,\n    true,\n    null\n  ],\n"
              "  \"empty\": {}\n}");
}

TEST(DumpJson, InvalidUtf8NeverThrows) {
    // The literal is split because "\xFFb" would take the b as a further hex digit.
    Json v = std::string(
        "a\xFF"
        "b");
    EXPECT_EQ(dump_compact(v), "\"a\uFFFDb\"");
    EXPECT_EQ(dump_compact(Json("é\u2014")), "\"é\u2014\"");  // non-ASCII stays UTF-8
}

TEST(KindWord, EveryKind) {
    EXPECT_EQ(kind_word(Json()), "null");
    EXPECT_EQ(kind_word(Json(true)), "bool");
    // A signed integer and a double share one word, as the number kinds are not told apart here.
    EXPECT_EQ(kind_word(Json(1)), "number");
    EXPECT_EQ(kind_word(Json(-1.5)), "number");
    EXPECT_EQ(kind_word(Json("s")), "string");
    EXPECT_EQ(kind_word(Json::array()), "array");
    EXPECT_EQ(kind_word(Json::object()), "object");
}

TEST(Members, AStringMemberOrTheEmptyText) {
    // nlohmann makes an object of a list whose items are all pairs that start with a string.
    const Json value = {{"s", "text"}, {"n", 5}, {"z", nullptr}, {"e", ""}};
    // `in` may bind to a temporary such as Json("s"): brace initialisation of the array keeps it
    // alive as long as `cases`.
    const struct {
        const Json& in;
        const char* key;
        const char* text;  // text_member
        bool string;       // whether string_member finds one
    } cases[] = {
        {value, "s", "text", true},
        {value, "e", "", true},
        {value, "n", "", false},
        {value, "z", "", false},
        {value, "missing", "", false},
        {Json("s"), "s", "", false},
        {Json::array({"s"}), "s", "", false},
    };
    // The row for "e" shows the difference between the two lookups: text_member gives "" for an
    // empty string and for a missing one, while string_member returns a pointer for the first
    // alone.
    for (const auto& c : cases) {
        EXPECT_EQ(text_member(c.in, c.key), c.text) << c.key;
        EXPECT_EQ(string_member(c.in, c.key) != nullptr, c.string) << c.key;
    }
    // Comparing addresses shows that member points into the value itself and makes no copy, so the
    // pointer is good only while that value stands.
    EXPECT_EQ(member(value, "n"), &value["n"]);
    EXPECT_EQ(member(Json(5), "n"), nullptr);
}

}  // namespace
