#pragma once
// File names of mail snapshots, in the month directories of the mail
// directory (layout::snapshot_file_name).

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane_store {

enum class Direction { Inbound, Outbound };

// layout::kInboundPrefix for Inbound, layout::kOutboundPrefix for Outbound:
// the start of a snapshot file name.
std::string_view prefix(Direction direction);

// "inbound" or "outbound": how metadata records, snapshots and index rows
// name a mail's direction.
std::string_view direction_name(Direction direction);

namespace snapshot {

// <prefix>-<snapshot_name(id)>.json (ident/message_id.hpp), the id part
// kept within the name limit (fit_component) and, in a later slot, tagged by
// the unwrapped id (slot_component).
std::string file_name(Direction direction, std::string_view message_id, int slot = 0);

// layout::month_dir(mail_dir, month)/file_name(direction, message_id, slot).
std::filesystem::path path(const std::filesystem::path& mail_dir, std::string_view month,
                           Direction direction, std::string_view message_id, int slot = 0);

}  // namespace snapshot

}  // namespace orvane_store
