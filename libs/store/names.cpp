#include "store/names.hpp"

#include "base/digest.hpp"
#include "base/text.hpp"

namespace orvane_store {

namespace {

// The extension fit_component keeps: a final ".xyz" of at most 16 bytes that
// is not the whole name.
std::string_view short_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot);
    return ext.size() <= 16 ? ext : std::string_view{};
}

// `name`, "~" and `digest`; when that passes the name limit, `name` is cut at
// a character boundary and keeps its short extension after the digest.
std::string with_digest(std::string_view name, std::string_view digest, std::size_t extra) {
    if (name.size() + 1 + digest.size() + extra <= kNameMax) {
        return std::string(name) + "~" + std::string(digest);
    }
    std::string_view ext = short_extension(name);
    const std::size_t budget = kNameMax - extra;
    if (budget < 1 + digest.size() + ext.size()) ext = {};
    std::size_t head = budget - 1 - digest.size() - ext.size();
    // Never cut a character in two.
    while (head > 0 && orvane_base::is_utf8_continuation(name[head]))
        --head;
    std::string out(name.substr(0, head));
    out += "~";
    out += digest;
    out += ext;
    return out;
}

constexpr std::size_t kDigestChars = 32;

bool is_lower_hex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string fit_component(std::string_view name, std::size_t extra) {
    if (name.size() + extra <= kNameMax) return std::string(name);
    return with_digest(name, orvane_base::sha256_hex(name).substr(0, kDigestChars), extra);
}

std::string slot_component(std::string_view name, std::string_view key, int slot,
                           std::size_t extra) {
    if (slot <= 0) return fit_component(name, extra);
    std::string tagged = "<" + std::string(key) + ">";
    if (slot > 1) tagged += std::to_string(slot);
    return with_digest(name, orvane_base::sha256_hex(tagged).substr(0, kDigestChars), extra);
}

bool is_store_made(std::string_view name) {
    for (auto at = name.find('~'); at != std::string_view::npos; at = name.find('~', at + 1)) {
        const std::string_view digest = name.substr(at + 1, kDigestChars);
        if (digest.size() != kDigestChars || !is_lower_hex(digest)) continue;
        const std::string_view rest = name.substr(at + 1 + kDigestChars);
        // What with_digest keeps after the digest: a short extension, one dot.
        if (rest.empty() || (rest.front() == '.' && rest.size() <= 16 &&
                             rest.find('.', 1) == std::string_view::npos)) {
            return true;
        }
    }
    return false;
}

}  // namespace orvane_store
