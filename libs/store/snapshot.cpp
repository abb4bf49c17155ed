#include "store/snapshot.hpp"

#include "base/text.hpp"
#include "ident/ident.hpp"
#include "store/names.hpp"
#include "store/owner.hpp"
#include "store/private_write.hpp"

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

std::string file_name(Direction direction, std::string_view message_id, int slot) {
    const std::string head = std::string(prefix(direction)) + "-";
    constexpr std::string_view kTail = ".json";
    const std::string safe = slot_component(safe_mid(message_id), owner::bare(message_id), slot,
                                            head.size() + kTail.size() + kTempSuffixMax);
    return head + safe + std::string(kTail);
}

}  // namespace snapshot

}  // namespace orvane_store
