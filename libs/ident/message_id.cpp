/*
 * Reduces mail ids to the forms used for comparing, for file names and for headers. The bare and
 * snapshot forms strip both brackets from both ends, while the sanitized and record forms build on
 * unwrapped, which takes only "<" in front and ">" behind. The header and generated forms use
 * their text as given.
 */
#include "ident/message_id.hpp"

#include "base/text.hpp"

namespace orvane_ident::message_id {

using orvane_base::trim;

namespace {

// `text` without every "<" and ">" at either end, any run of either.
std::string_view strip_angle_brackets(std::string_view text) {
    while (!text.empty() && (text.front() == '<' || text.front() == '>'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '<' || text.back() == '>'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string bare(std::string_view id) {
    // The outer trim exposes the brackets and the second removes blanks inside them: " < a@b > "
    // becomes "< a@b >", then " a@b ", then "a@b".
    return std::string(trim(strip_angle_brackets(trim(id))));
}

// The result points into the caller's text and must not outlive it.
std::string_view unwrapped(std::string_view id) {
    id = trim(id);
    while (!id.empty() && id.front() == '<')
        id.remove_prefix(1);
    while (!id.empty() && id.back() == '>')
        id.remove_suffix(1);
    return id;
}

std::string unwrapped_trimmed(std::string_view id) {
    return std::string(trim(unwrapped(id)));
}

std::string sanitized(std::string_view id) {
    std::string out(unwrapped(id));
    // The replaced characters are all ASCII, so working byte by byte leaves multi-byte UTF-8
    // characters whole.
    for (char& ch : out) {
        switch (ch) {
            case '/':
            case '\\':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
            case '@':
            case ' ':
                ch = '_';
                break;
            default:
                break;
        }
    }
    // Never name the directory itself or its parent.
    if (out == "." || out == "..") out.assign(out.size(), '_');
    return out;
}

std::string record_name(std::string_view id) {
    std::string name = sanitized(id);
    for (char& ch : name)
        if (ch == '\0') ch = '_';
    return name;
}

std::string snapshot_name(std::string_view id) {
    const std::string safe = orvane_base::keep_ascii_chars(strip_angle_brackets(trim(id)), "-.@_");
    const auto first = safe.find_first_not_of('.');
    if (first == std::string::npos) return "unnamed";
    // Some character other than a dot exists by now, so this search cannot fail; "..a.b." gives
    // "a.b".
    const auto last = safe.find_last_not_of('.');
    return safe.substr(first, last - first + 1);
}

std::string header_form(std::string_view id) {
    return "<" + std::string(id) + ">";
}

std::string generated(std::string_view hex, std::string_view domain) {
    const std::string_view d = domain.empty() ? kDefaultDomain : domain;
    return header_form(std::string(hex) + "@" + std::string(d));
}

}  // namespace orvane_ident::message_id
