/*
 * Strips the white space and angle brackets around a message id, then replaces characters that are
 * special in paths so the id can name a directory entry.
 */
#include "contract/contract.hpp"

#include "base/text.hpp"

namespace orvane_contract {

std::string_view unwrap_message_id(std::string_view message_id) {
    // White space goes first, since a space outside a bracket would stop the loops below.
    std::string_view id = orvane_base::trim(message_id);
    while (!id.empty() && id.front() == '<')
        id.remove_prefix(1);
    while (!id.empty() && id.back() == '>')
        id.remove_suffix(1);
    return id;
}

std::string sanitize_message_id(std::string_view message_id) {
    std::string out(unwrap_message_id(message_id));
    // Replaces byte for byte, so the length stays the same: "<a/b@c>" gives "a_b_c".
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

}  // namespace orvane_contract
