#include "base/digest.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_base;

// Vectors computed with `printf ... | sha256sum` and `openssl dgst -sha256 -hmac`.
TEST(Digest, Sha256Vectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string_view("a\0b", 3)),
              "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(Digest, HmacVector) {
    // RFC 4231 test case 2.
    EXPECT_EQ(hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // An empty key is a valid HMAC key.
    EXPECT_EQ(hex(hmac_sha256("", "")),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Digest, HexIsZeroPadded) {
    EXPECT_EQ(hex(std::string_view("\x00\x0a\xff", 3)), "000aff");
    EXPECT_EQ(hex(std::string_view()), "");
}

}  // namespace
