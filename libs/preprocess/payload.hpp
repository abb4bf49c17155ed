#pragma once
// Reading members of a mail payload. Mails are outside input, so every reader
// here turns a missing member or one of another type into the empty text.

#include <string_view>

#include "base/json.hpp"

namespace orvane_preprocess {

// The member's text when `payload` is an object holding a string under `key`,
// else "". The view lives as long as the payload is not changed.
inline std::string_view text_member(const orvane_base::Json& payload, std::string_view key) {
    const std::string* text = orvane_base::string_member(payload, key);
    return text ? std::string_view(*text) : std::string_view();
}

// The member itself, of any type, when `payload` is an object holding `key`.
inline const orvane_base::Json* any_member(const orvane_base::Json& payload, std::string_view key) {
    return orvane_base::member(payload, key);
}

}  // namespace orvane_preprocess
