#pragma once
// SHA-256 and HMAC-SHA-256 over byte strings, and their lower-case hex form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_base {

using Digest = std::array<uint8_t, 32>;

Digest sha256(std::string_view bytes);
Digest hmac_sha256(std::string_view key, std::string_view message);

// Two lower-case hex digits per byte, zero-padded, no separators.
std::string hex(std::string_view bytes);
std::string hex(const Digest& digest);

// hex(sha256(bytes)): always 64 digits.
std::string sha256_hex(std::string_view bytes);

using SipKey = std::array<uint8_t, 16>;

// SipHash with `c_rounds` compression and `d_rounds` finalisation rounds
// (SipHash-1-3 is 1 and 3), its 64-bit result read little-endian; none when
// the crypto library offers no SipHash (a restricted provider).
std::optional<uint64_t> siphash(const SipKey& key, std::string_view bytes, unsigned c_rounds = 1,
                                unsigned d_rounds = 3);

// Bytes from the system's cryptographic random source.
std::string random_bytes(size_t count);
SipKey random_sip_key();

}  // namespace orvane_base
