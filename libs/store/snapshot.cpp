#include "store/snapshot.hpp"

#include "ident/message_id.hpp"
#include "store/names.hpp"
#include "store/private_write.hpp"

namespace orvane_store {

std::string_view prefix(Direction direction) {
    return direction == Direction::Inbound ? "in" : "out";
}

namespace snapshot {

namespace message_id = orvane_ident::message_id;

std::string file_name(Direction direction, std::string_view id, int slot) {
    const std::string head = std::string(prefix(direction)) + "-";
    constexpr std::string_view kTail = ".json";
    const std::string safe =
        slot_component(message_id::snapshot_name(id), message_id::unwrapped(id), slot,
                       head.size() + kTail.size() + kTempSuffixMax);
    return head + safe + std::string(kTail);
}

}  // namespace snapshot

}  // namespace orvane_store
