#include "store/snapshot.hpp"

#include "base/text.hpp"
#include "ident/ident.hpp"
#include "store/store.hpp"

namespace orvane_store {

std::string_view prefix(Direction direction) {
    return direction == Direction::Inbound ? "in" : "out";
}

namespace snapshot {

std::string safe_mid(std::string_view message_id) {
    const std::string_view id = orvane_ident::strip_angle_brackets(orvane_base::trim(message_id));
    std::string safe = keep_ascii_chars(id, "-.@_");
    const auto first = safe.find_first_not_of('.');
    if (first == std::string::npos) return "unnamed";
    const auto last = safe.find_last_not_of('.');
    return safe.substr(first, last - first + 1);
}

}  // namespace snapshot

}  // namespace orvane_store
