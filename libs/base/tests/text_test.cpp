/*
 * Pins the edge cases of the text helpers: what counts as white space, how ill-formed UTF-8 is
 * treated, and where case handling covers Unicode or ASCII alone. Tables pair an input with its
 * expected output, and direct expectations cover the rest. The tests share no state, so their
 * order does not matter.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_base;

TEST(Trim, UnicodeWhiteSpace) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" a b ", "a b"},
        {"\t\n\r\v\fx\t", "x"},
        {"\u00A0x\u00A0", "x"},          // no-break space
        {"\u3000\u2003x\u2029", "x"},    // ideographic space, em space, paragraph separator
        {"\u200Bx", "\u200Bx"},          // zero-width space is not White_Space
        {"\xFF x \xFF", "\xFF x \xFF"},  // ill-formed bytes count as text
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Trim, OneSided) {
    EXPECT_EQ(trim_start("\u00A0 a b \u3000"), "a b \u3000");
    EXPECT_EQ(trim_end("\u00A0 a b \u3000"), "\u00A0 a b");
    EXPECT_EQ(trim_start(" \t "), "");
    EXPECT_EQ(trim_end(" \t "), "");
}

TEST(SplitWhiteSpace, RunsBetweenSpaces) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_white_space(""), V{});
    EXPECT_EQ(split_white_space("  \u3000 "), V{});
    // The space and the no-break space form one separator run, so no empty part appears between
    // them.
    EXPECT_EQ(split_white_space("<a> \u00A0<b>\n"), (V{"<a>", "<b>"}));
    EXPECT_EQ(split_white_space("x"), V{"x"});
}

TEST(CaseMapping, FullDefaultMapping) {
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_lower("İ"), "i\u0307");
    EXPECT_EQ(to_lower("ÉTÉ Été"), "été été");
    EXPECT_EQ(to_lower("Alice@Example.COM"), "alice@example.com");
    EXPECT_EQ(to_upper("post"), "POST");
    EXPECT_EQ(to_lower(""), "");
    EXPECT_EQ(to_lower("ΣΑΣ"), "σας");  // final sigma
}

// In ED A0 80 the A0 cannot follow ED, so each of the three bytes is replaced alone, while E2 82
// is a proper start of a character and gives a single U+FFFD.
TEST(LossyUtf8, ReplacesMaximalSubparts) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"plain", "plain"},
        {"é", "é"},
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xE2\x82", "\uFFFD"},                  // truncated 3-byte sequence: one subpart
        {"\xF0\x9F\x98", "\uFFFD"},              // truncated 4-byte sequence
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: two replacements
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out);
        // Valid input is exactly the input that repair leaves unchanged, so one table tests both
        // functions.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8Continuation, OnlyTheBytesAfterALead) {
    // "aé€😀": a lead byte or ASCII starts each character, 10xxxxxx bytes continue it.
    const std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const bool continues[] = {false, false, true, false, true, true, false, true, true, true};
    // Stops the test on a size mismatch, because the loop would otherwise index past the end of
    // the table.
    ASSERT_EQ(text.size(), std::size(continues));
    for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(is_utf8_continuation(text[i]), continues[i]) << i;
    EXPECT_TRUE(is_utf8_continuation('\x80'));
    EXPECT_TRUE(is_utf8_continuation('\xBF'));
    EXPECT_FALSE(is_utf8_continuation('\x7F'));
    EXPECT_FALSE(is_utf8_continuation('\xC0'));
}

TEST(KeepAsciiChars, OneUnderscorePerCharacter) {
    // C3 A9 is one character, so "@" and "é" give two underscores, not three.
    EXPECT_EQ(keep_ascii_chars("A+b@\xC3\xA9-_.", "_.-"), "A_b__-_.");
    EXPECT_EQ(keep_ascii_chars(std::string("a\0b", 3), "_"), "a_b");
    EXPECT_EQ(keep_ascii_chars("x\xFFy", ""), "x_y");
}

TEST(AsciiCase, IgnoresOnlyAsciiLetters) {
    EXPECT_TRUE(ascii_iequals("Message-ID", "message-id"));
    // Both letters take two bytes, so the byte comparison rejects them, not the length check.
    EXPECT_FALSE(ascii_iequals("É", "é"));
    EXPECT_FALSE(ascii_iequals("ab", "abc"));
    EXPECT_EQ(ascii_lower("ÉA"), "Éa");
}

}  // namespace
