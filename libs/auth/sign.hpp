#pragma once
// The v1 request signature: HMAC-SHA-256 keyed with the hex SHA-256 of the
// API key, over the upper-cased method, the path, the timestamp text and the
// hex SHA-256 of the body, joined by line feeds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"

namespace orvane_auth {

using orvane_base::hex;
using orvane_base::sha256_hex;

struct V1Signature {
    std::string timestamp;  // decimal milliseconds, "-" for negative values
    std::string signature;  // 64 lower-case hex digits
};

// None for an empty API key (a key of blanks signs). `path` is signed exactly
// as given, query included; `body` is raw bytes.
std::optional<V1Signature> sign_v1(std::string_view api_key, std::string_view method,
                                   std::string_view path, std::string_view body,
                                   int64_t timestamp_ms);

}  // namespace orvane_auth
