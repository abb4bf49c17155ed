/*
 * Escapes a byte string in one pass over its bytes, so a multi-byte UTF-8 character becomes one
 * escape per byte.
 */
#include "base/percent.hpp"

namespace orvane_base {

std::string percent_encode(std::string_view bytes, std::string_view kept) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        const bool alnum =
            (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        // The 0x80 bound keeps non-ASCII bytes escaped even when `kept` holds them.
        if (alnum || (b < 0x80 && kept.find(ch) != std::string_view::npos)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0x0f]);
        }
    }
    return out;
}

}  // namespace orvane_base
