/*
 * Pins the quoted form of strings: quotes, backslashes and control characters come out escaped, an
 * ill-formed byte becomes U+FFFD, and accented letters stay as they are.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Quoted, EscapesWhatWouldHideInAMessage) {
    const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {std::string_view("nul\0", 4), R"("nul\0")"},
        {"\x01\x7f", R"("\u{1}\u{7f}")"},
        {"no\u00a0break", R"("no\u{a0}break")"},
        {"e\u0301", R"("e\u{301}")"},
        {"caf\u00e9 \u00fc", "\"caf\u00e9 \u00fc\""},
        {"\xff", "\"\uFFFD\""},
    };
    // The expected text is streamed too, so a failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ(orvane_base::quoted(c.in), c.out) << c.out;
}

}  // namespace
