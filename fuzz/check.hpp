#pragma once
// What every fuzz target does when a promise breaks: it says which on
// standard error and aborts, so that libFuzzer keeps the input; and how a
// target turns fuzzed text into a JSON value.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace orvane_fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The text's JSON value, or the text itself as a JSON string.
inline orvane_base::Json value_of(const std::string& text) {
    auto parsed = orvane_base::parse_json(text);
    return parsed ? std::move(*parsed) : orvane_base::Json(text);
}

}  // namespace orvane_fuzz
