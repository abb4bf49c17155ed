/*
 * Builds the quoted form in one pass over the repaired UTF-8, a code point at a time. The short
 * escapes are decided first; shown_escaped then sorts the rest, by ICU's character data, into hex
 * escapes and text copied as it stands.
 */
#include "base/quote.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

#include "base/text.hpp"

namespace orvane_base {

namespace {

// Characters shown as \u{...}: controls, formats, surrogates, private use,
// unassigned, separators other than the blank, and combining marks.
bool shown_escaped(UChar32 c) {
    if (c == ' ') return false;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

}  // namespace

std::string quoted(std::string_view raw) {
    const std::string text = orvane_base::lossy_utf8(raw);
    std::string out = "\"";
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves `i` past the character, so start..i spans its bytes for the copy below.
        U8_NEXT(text.data(), i, length, c);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c >= 0 && shown_escaped(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
        }
    }
    out += "\"";
    return out;
}

}  // namespace orvane_base
