/*
 * Turns a mail's direction, id and slot into the file name of its snapshot, and joins that to the
 * month directory for the full path. The path is built on the file name, so the two cannot
 * disagree.
 */
#include "store/snapshot.hpp"

#include "ident/message_id.hpp"
#include "store/layout.hpp"
#include "store/names.hpp"
#include "store/private_write.hpp"

namespace orvane_store {

std::string_view prefix(Direction direction) {
    return direction == Direction::Inbound ? layout::kInboundPrefix : layout::kOutboundPrefix;
}

std::string_view direction_name(Direction direction) {
    return direction == Direction::Inbound ? "inbound" : "outbound";
}

namespace snapshot {

namespace message_id = orvane_ident::message_id;

std::string file_name(Direction direction, std::string_view id, int slot) {
    // What the name adds around the id part, counting a temporary suffix.
    const size_t extra = layout::snapshot_file_name(prefix(direction), "").size() + kTempSuffixMax;
    // An inbound name without its id part is "in-.json", 8 bytes. These and the longest temporary
    // suffix are reserved, so the temporary name fits too.
    const std::string safe =
        slot_component(message_id::snapshot_name(id), message_id::unwrapped(id), slot, extra);
    return layout::snapshot_file_name(prefix(direction), safe);
}

std::filesystem::path path(const std::filesystem::path& mail_dir, std::string_view month,
                           Direction direction, std::string_view message_id, int slot) {
    return layout::month_dir(mail_dir, month) / file_name(direction, message_id, slot);
}

}  // namespace snapshot

}  // namespace orvane_store
