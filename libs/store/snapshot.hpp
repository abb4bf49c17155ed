#pragma once
// File names of mail snapshots: mail/<month>/<prefix>-<safe id>.json.

#include <string>
#include <string_view>

namespace orvane_store {

enum class Direction { Inbound, Outbound };

// "in" for Inbound, "out" for Outbound: the start of a snapshot file name.
std::string_view prefix(Direction direction);

namespace snapshot {

// The id trimmed, stripped of every leading and trailing "<" and ">", each
// character other than an ASCII letter, digit, "-", ".", "@" or "_" made one
// "_", then stripped of leading and trailing "."; "unnamed" when empty.
std::string safe_mid(std::string_view message_id);

// <prefix>-<safe_mid(id)>.json, the id part kept within the name limit
// (fit_component) and tagged in a later slot (slot_component).
std::string file_name(Direction direction, std::string_view message_id, int slot = 0);

}  // namespace snapshot

}  // namespace orvane_store
