/*
 * Reads JSON arguments into values or into a failure text that names the argument, and puts text
 * in quotes so that a message shows its control characters. The two functions are independent and
 * keep no state.
 */
#include "core/args.hpp"

#include <cstdio>

namespace orvane_node {

std::expected<orvane_base::Json, std::string> parse(std::string_view text, std::string_view word) {
    auto value = orvane_base::parse_json(text);
    if (!value) return std::unexpected(std::string(word) + " is not valid JSON: " + value.error());
    return std::move(*value);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // The range test below needs the unsigned value: where char is signed, a UTF-8 byte such
        // as 0xC3 would be negative and count as less than 0x20.
        const auto b = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (b < 0x20 || b == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", b);
                    out += buf;
                } else {
                    // Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 characters
                    // whole.
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace orvane_node
