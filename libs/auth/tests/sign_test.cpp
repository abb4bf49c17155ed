/*
 * Pins sign_v1 to fixed signatures, then checks which inputs alter the result. The table covers
 * upper-casing and the timestamp text, and the later tests cover the empty key and small changes
 * to one input at a time.
 */
#include "auth/sign.hpp"

#include <gtest/gtest.h>

namespace {

using orvane_auth::sign_v1;

// Expected signatures computed with sha256sum and `openssl dgst -sha256 -hmac`.
TEST(SignV1, Vectors) {
    // Rows that differ only in the method's case share one signature, which shows that the method
    // is upper-cased before signing.
    struct Case {
        std::string_view key, method, path, body;
        int64_t ts;
        std::string_view timestamp, signature;
    } cases[] = {
        {"key", "post", "/api/v1/send?x=1", "{}", 1700000000000, "1700000000000",
         "2fb771b83ac80da07d7bc90712cd17c363cc1ff30fa64eb21662c226a47dc937"},
        {"key", "POST", "/api/v1/send?x=1", "{}", 1700000000000, "1700000000000",
         "2fb771b83ac80da07d7bc90712cd17c363cc1ff30fa64eb21662c226a47dc937"},
        {"key", "GET", "/p", "", -5, "-5",
         "d6b80c13539609d2e040eb92b2533fc0c4fe2a7152552470392098f6eaa4a0ac"},
        {"key", "get", "/p", "", -5, "-5",
         "d6b80c13539609d2e040eb92b2533fc0c4fe2a7152552470392098f6eaa4a0ac"},
        // The key is not trimmed: blanks sign.
        {"  ", "GET", "/p", "", 0, "0",
         "61cc7a82be59ccfcd8bfa5de8c4e272b4af78004a0946638f7696e8f9ebfa2be"},
    };
    for (const auto& c : cases) {
        auto sig = sign_v1(c.key, c.method, c.path, c.body, c.ts);
        // An assertion rather than an expectation, because the lines below dereference the
        // optional.
        ASSERT_TRUE(sig);
        EXPECT_EQ(sig->timestamp, c.timestamp);
        EXPECT_EQ(sig->signature, c.signature) << c.method << " " << c.path;
    }
}

TEST(SignV1, EmptyKeyGivesNone) {
    EXPECT_FALSE(sign_v1("", "GET", "/p", "x", 1));
}

TEST(SignV1, InputsThatChangeTheSignature) {
    const auto base = sign_v1("k", "GET", "/p", "b", 1)->signature;
    EXPECT_NE(sign_v1("k", " GET", "/p", "b", 1)->signature, base);  // method is not trimmed
    EXPECT_NE(sign_v1("k", "GET", "/p?", "b", 1)->signature, base);
    // The explicit length keeps the NUL in the body; a bare literal would end at "b" and sign the
    // same as the base.
    EXPECT_NE(sign_v1("k", "GET", "/p", std::string_view("b\0", 2), 1)->signature, base);
    EXPECT_NE(sign_v1("k", "GET", "/p", "b", -1)->signature, base);
    // The lowest 64-bit value has no positive counterpart, so its text can't be made by negating
    // it first.
    EXPECT_EQ(sign_v1("k", "GET", "/p", "", INT64_MIN)->timestamp, "-9223372036854775808");
}

}  // namespace
