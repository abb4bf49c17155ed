#pragma once
// Text helpers shared by every library. Text is UTF-8; functions that meet
// ill-formed bytes never fail: they treat them as ordinary non-space text or
// replace them with U+FFFD where they say so.

#include <string>
#include <string_view>
#include <vector>

namespace orvane_base {

// The text without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view s);
// Without leading White_Space only, and without trailing White_Space only.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The non-empty runs of `s` between Unicode White_Space characters.
std::vector<std::string_view> split_white_space(std::string_view s);

// Full Unicode default case mapping ("ß" upper-cases to "SS", "İ" lower-cases
// to "i" + U+0307), independent of any locale.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Whether the byte continues a UTF-8 sequence (10xxxxxx): no character starts
// there, so a cut or a count of characters passes over it.
constexpr bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Every character of `text` (ill-formed UTF-8 counting as U+FFFD) that is not
// an ASCII letter, a digit or one of `kept` becomes one "_" (NUL never kept).
std::string keep_ascii_chars(std::string_view text, std::string_view kept);

// ASCII-only case folding, for the comparisons that ignore ASCII case alone.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace orvane_base
