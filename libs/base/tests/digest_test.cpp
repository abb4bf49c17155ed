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

TEST(Digest, SipHashVectors) {
    SipKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i);
    // The reference vectors of SipHash-2-4 (key 00..0f, messages 00..n-1),
    // read as little-endian numbers: they pin the byte order of the result.
    ASSERT_TRUE(siphash(key, ""));  // OpenSSL's default provider has SipHash
    EXPECT_EQ(siphash(key, "", 2, 4), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(siphash(key, std::string_view("\x00", 1), 2, 4), 0x74f839c593dc67fdULL);
    // The rounds matter: 1-3 is another function of the same input.
    EXPECT_NE(siphash(key, ""), siphash(key, "", 2, 4));
    SipKey other = key;
    other[0] ^= 1;
    EXPECT_NE(siphash(key, "abc"), siphash(other, "abc"));
}

TEST(Digest, RandomBytesDiffer) {
    EXPECT_EQ(random_bytes(0), "");
    EXPECT_EQ(random_bytes(16).size(), 16u);
    EXPECT_NE(random_bytes(16), random_bytes(16));
    EXPECT_NE(random_sip_key(), random_sip_key());
}

}  // namespace
