#pragma once
// SHA-256 and HMAC-SHA-256 over byte strings, and their lower-case hex form.

#include <array>
#include <cstdint>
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

}  // namespace orvane_base
