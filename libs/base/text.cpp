/*
 * Trims, splits, case-maps, repairs and filters UTF-8 text, with ICU decoding the characters and
 * mapping case. Trimming and splitting return views into the caller's buffer, so the results are
 * valid only as long as that buffer is. Repair is the common base: case mapping falls back to it
 * and the ASCII filter starts from it. Lengths are narrowed to int32_t for ICU, so callers must
 * keep inputs below 2 GiB.
 */
#include "base/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvane_base {

namespace {

// Length of the leading White_Space run of s, in bytes.
size_t leading_space(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < n) {
        int32_t next = i;
        UChar32 c;
        // Decodes into a separate offset, so i moves only once the character proves to be white
        // space. Ill-formed bytes give a negative c and end the run.
        U8_NEXT(p, next, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = next;
    }
    return static_cast<size_t>(i);
}

// Walks back from the end, so only the trailing run is decoded. For "a", a space and U+3000 (5
// bytes), i goes from 5 to 2 to 1 and the result is 4.
size_t trailing_space(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    auto i = static_cast<int32_t>(s.size());
    while (i > 0) {
        int32_t prev = i;
        UChar32 c;
        U8_PREV(p, 0, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = prev;
    }
    return s.size() - static_cast<size_t>(i);
}

bool is_ascii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

template <class Map>
std::string map_case(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    map("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    // The mapping fails only on ill-formed input or exhausted memory; fall
    // back to repaired text so a caller never loses the whole value.
    if (U_FAILURE(status)) {
        // The failed attempt may already have written part of its output, and the sink appends.
        // The status must be reset as well, since ICU functions do nothing when handed a failure
        // code.
        out.clear();
        status = U_ZERO_ERROR;
        const std::string repaired = lossy_utf8(s);
        map("", 0, icu::StringPiece(repaired.data(), static_cast<int32_t>(repaired.size())), sink,
            nullptr, status);
        if (U_FAILURE(status)) return repaired;
    }
    return out;
}

}  // namespace

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

std::string_view trim_start(std::string_view s) {
    s.remove_prefix(leading_space(s));
    return s;
}

std::string_view trim_end(std::string_view s) {
    s.remove_suffix(trailing_space(s));
    return s;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> parts;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    // Offset of the run being read, or -1 between runs. For "ab c" it is 0, returns to -1 at
    // offset 2 where "ab" is stored, then becomes 3.
    int32_t start = -1;
    int32_t i = 0;
    while (i < n) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && start >= 0) {
            parts.push_back(s.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    // A run that reaches the end of the text has no space after it to close it.
    if (start >= 0) parts.push_back(s.substr(static_cast<size_t>(start)));
    return parts;
}

std::string to_lower(std::string_view s) {
    // ASCII text maps the same under the root mapping; skip ICU for it.
    if (is_ascii(s)) return ascii_lower(s);
    // The ICU function is overloaded, so its bare name cannot be passed as a template argument;
    // the lambda leaves the choice to the call.
    return map_case(s, [](auto&&... args) { icu::CaseMap::utf8ToLower(args...); });
}

std::string to_upper(std::string_view s) {
    return map_case(s, [](auto&&... args) { icu::CaseMap::utf8ToUpper(args...); });
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // A bad byte replaced by the three bytes of U+FFFD adds two, so the spare 8 bytes cover four
    // of them before the string must grow.
    out.reserve(bytes.size() + 8);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto n = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t at = i;
        UChar32 c;
        // U8_NEXT consumes one maximal ill-formed subpart per failure, the
        // replacement practice Unicode recommends.
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(static_cast<size_t>(at), static_cast<size_t>(i - at)));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto n = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string keep_ascii_chars(std::string_view text, std::string_view kept) {
    // Repair comes first so that every character has exactly one lead byte to count: a lone FF
    // becomes EF BF BD, of which only EF reaches the 0xC0 branch.
    const std::string valid = lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (const char ch : valid) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') ||
                              (c != 0 && kept.find(ch) != std::string_view::npos);
            out += keep ? ch : '_';
        } else if (c >= 0xC0) {
            // A lead byte of the valid text: one "_" per character, however
            // many bytes it takes.
            out += '_';
        }
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // ASCII folding never changes the length, so unequal sizes cannot match, and the loop may
    // index both views with one counter.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace orvane_base
