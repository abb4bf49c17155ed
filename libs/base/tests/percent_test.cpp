/*
 * Checks that percent encoding keeps ASCII letters, digits and the punctuation named in the second
 * argument, and writes other bytes as uppercase %XX.
 */
#include "base/percent.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PercentEncode, KeepsOnlyNamedPunctuation) {
    using orvane_base::percent_encode;
    EXPECT_EQ(percent_encode("a@b.c,d e", "-./@_~"), "a@b.c%2Cd%20e");
    EXPECT_EQ(percent_encode("é", ""), "%C3%A9");
    EXPECT_EQ(percent_encode(std::string_view("\0/", 2), ""), "%00%2F");
    EXPECT_EQ(percent_encode("AZaz09", ""), "AZaz09");
    EXPECT_EQ(percent_encode("", "-"), "");
}

}  // namespace
