#pragma once
// The rule that keeps every name made from outside input within the file
// system's limit on one name, and tells long or tagged names apart.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane_store {

// The file system's limit on one name component, in bytes.
inline constexpr std::size_t kNameMax = 255;

// One path component made from outside input, kept within the name limit.
// `extra` is what the caller adds around it (a prefix, a suffix, a temporary
// suffix). When name.size() + extra fits kNameMax, `name` is returned exactly;
// otherwise it is cut at a character boundary and given "~", 32 hex digits of
// the SHA-256 of the whole name, and the name's own extension (when it has a
// short one), so that long names stay distinct and keep their type.
std::string fit_component(std::string_view name, std::size_t extra);

// The name a record made from an id takes in `slot`. Slot 0 is the plain name,
// fit_component(name, extra). A later slot is `name`, "~" and 32 hex digits of
// the SHA-256 of "<" key ">" (followed by the slot number from slot 2 on), cut
// like an over-long name when that would not fit. A plain name's digest is
// never of a text holding "<", so a tagged name never meets a shortened one.
std::string slot_component(std::string_view name, std::string_view key, int slot,
                           std::size_t extra);

// Whether `name` has the shape of a name the store makes itself: "~" and 32
// lower-case hex digits, then nothing or a short extension (a shortened long
// name, a tagged name, "unknown~..."). An id whose own cleaned name has that
// shape never takes it as its plain name, so every such name stays with the
// id or delivery whose digest it carries.
bool is_store_made(std::string_view name);

}  // namespace orvane_store
