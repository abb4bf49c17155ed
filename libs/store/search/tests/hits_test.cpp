// Hits and snippets.

#include "fixture.hpp"

namespace store_test {
namespace {

// n characters: "a", "b", ... cycling through the alphabet.
std::string letters(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char>('a' + i % 26);
    return out;
}

TEST(Snippet, CutsAWindowAroundTheFirstKeyword) {
    const std::string ell = "\u2026";
    // 200 characters with the only keyword "XYZW" placed at character k.
    auto body_with_word_at = [](size_t k) {
        std::string b = letters(200);
        b.replace(k, 4, "XYZW");
        return b;
    };
    const std::string near_start = body_with_word_at(10);
    EXPECT_EQ(search::snippet(near_start, {"xyzw"}), near_start.substr(0, 55) + ell);
    const std::string middle = body_with_word_at(100);
    EXPECT_EQ(search::snippet(middle, {"xyzw"}), ell + middle.substr(55, 90) + ell);
    const std::string near_end = body_with_word_at(190);
    EXPECT_EQ(search::snippet(near_end, {"xyzw"}), ell + near_end.substr(145));
    EXPECT_EQ(search::snippet("  short text with XYZW in it  ", {"xyzw"}),
              "short text with XYZW in it");
    // The earliest of several keywords decides; a keyword that is absent is no match.
    EXPECT_EQ(search::snippet(middle, {"nothere", "xyzw"}), ell + middle.substr(55, 90) + ell);
    EXPECT_EQ(search::snippet(middle, {"nothere"}), "");
    EXPECT_EQ(search::snippet("", {"x"}), "");
}

TEST(Snippet, LineFeedsBecomeBlanksAndCharactersAreNotBytes) {
    EXPECT_EQ(search::snippet("one\ntwo\r\nkey\tthree\n", {"key"}), "one two\r key\tthree");
    // 50 two-byte characters before the keyword: the window counts characters.
    std::string accents;
    for (int i = 0; i < 50; ++i)
        accents += "é";
    EXPECT_EQ(search::snippet(accents + "KEY", {"key"}), "\u2026" + accents.substr(10) + "KEY");
}

TEST(Snippet, StaysInsideTheTextWhenLowerCasingGrowsIt) {
    // U+0130 lower-cases to two characters: positions in the lower-cased text
    // run ahead of the text itself.
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "\u0130";
    text += "key";
    const std::string s = search::snippet(text, {"key"});
    std::string tail;
    for (int i = 0; i < 45; ++i)
        tail += "\u0130";
    EXPECT_EQ(s, "\u2026" + tail + "key");
    // Ill-formed bytes neither crash nor shift the window.
    EXPECT_EQ(search::snippet("\xff\xfe key", {"key"}), "\uFFFD\uFFFD key");
}

TEST(HitFromRow, NamesTheFirstFieldHoldingEveryWord) {
    search::Row row{"m",
                    "inbound",
                    "ts",
                    "Quarterly BUDGET",
                    "a@b",
                    R"(["x"])",
                    "the budget and the plan",
                    "plan budget attached",
                    "t"};
    struct Case {
        std::vector<std::string> words;
        const char* matched_in;
        const char* snippet;
    };
    const Case cases[] = {
        {{"budget"}, "subject", "Quarterly BUDGET"},
        {{"budget", "plan"}, "body", "the budget and the plan"},
        {{"attached"}, "attachment", "plan budget attached"},
        {{"quarterly", "attached"}, "subject", "Quarterly BUDGET"},
        {{"zzz", "plan"}, "subject", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        const auto hit = search::hit_from_row(row, c.words);
        EXPECT_EQ(hit.matched_in, c.matched_in);
        EXPECT_EQ(hit.snippet, c.snippet);
        EXPECT_EQ(hit.to, std::vector<std::string>{"x"});
        EXPECT_EQ(hit.thread_id, "t");
    }
}

}  // namespace
}  // namespace store_test
