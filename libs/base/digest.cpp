/*
 * Wraps OpenSSL's hashing, keyed hashing and random source in functions that return plain values.
 * Hex text is built here by hand, and sha256_hex chains the digest into it. siphash reports
 * failure as an empty optional, while random_bytes falls back to another source, and
 * random_sip_key draws its key from there.
 */
#include "base/digest.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <random>

namespace orvane_base {

Digest sha256(std::string_view bytes) {
    Digest out{};
    unsigned int len = 0;
    // One-shot digest: no context to leak, and SHA-256 cannot fail here.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// The key length is narrowed to int for OpenSSL, so a key must be shorter than 2 GiB; the message
// length is passed in full.
Digest hmac_sha256(std::string_view key, std::string_view message) {
    Digest out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len);
    return out;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed, and a negative value would index outside the table. Byte 0xAF
        // gives 10 and 15, written "af".
        const auto b = static_cast<uint8_t>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0f];
    }
    return out;
}

std::string hex(const Digest& digest) {
    return hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view bytes) {
    return hex(sha256(bytes));
}

std::optional<uint64_t> siphash(const SipKey& key, std::string_view bytes, unsigned c_rounds,
                                unsigned d_rounds) {
    // Fetched once: the lookup walks OpenSSL's provider tables.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    // The static keeps a failed fetch too, so every later call also returns nothing.
    if (mac == nullptr) return std::nullopt;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (ctx == nullptr) return std::nullopt;
    std::array<unsigned char, 8> out{};
    size_t size = out.size();
    // These entries hold the addresses of `size` and the two round counts, which must stay alive
    // until the init call has read them.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    size_t written = 0;
    // The chain stops at the first step that fails, and a tag of any length but 8 counts as
    // failure.
    const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 &&
                    written == out.size();
    // Freed before the result is examined, so both outcomes release the context.
    EVP_MAC_CTX_free(ctx);
    if (!ok) return std::nullopt;
    uint64_t value = 0;
    // Reads the tag as little-endian by starting from the last byte: 01 02 followed by six zeros
    // gives 0x0201, or 513.
    for (size_t i = out.size(); i-- > 0;)
        value = (value << 8) | out[i];
    return value;
}

std::string random_bytes(size_t count) {
    std::string out(count, '\0');
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    // A count of zero skips the generator and returns an empty string.
    if (count > 0 && RAND_bytes(data, static_cast<int>(count)) != 1) {
        // OpenSSL's generator failed to seed: the kernel's source still serves.
        std::random_device device;
        // One draw is made per byte, and the cast keeps its low eight bits.
        for (size_t i = 0; i < count; ++i)
            data[i] = static_cast<unsigned char>(device());
    }
    return out;
}

SipKey random_sip_key() {
    SipKey key{};
    const std::string bytes = random_bytes(key.size());
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(bytes[i]);
    return key;
}

}  // namespace orvane_base
