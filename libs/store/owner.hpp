#pragma once
// Who a stored record belongs to. Metadata records, thread summaries and
// snapshots are named from a cleaned form of an id, and two different ids
// can clean to one name ("x@y" and "x_y" both give "x_y"). Each such record
// names its id in one string member (its owner key), so a writer tells its
// own record from another id's, and an id whose name another id holds takes
// one of its tagged names (slot_component) instead.
//
// Ids are the same when they are equal in their unwrapped form
// (ident/message_id.hpp). A writer writes over a record only when it names
// the writer's id: what names another id, names no id (a file a crash cut
// short, one written by hand) or can never be read whole (too large, not a
// regular file) is never replaced, so no two writers can both take it for
// theirs. Readers still take a record that names no id when none names
// theirs, so stores written by hand read as they did.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "store/error.hpp"

namespace orvane_store::owner {

// How many names an id may take for one kind of record: its plain name
// (slot 0), then tagged ones. An id never needs more than its plain name and
// its first tagged name, which no other id can take; the later slots are
// read for stores that hold them, and taken only past files that hold a
// tagged name without naming its id.
inline constexpr int kSlots = 4;

enum class Holder {
    None,     // nothing stands at the name
    Mine,     // a record that names the id
    Unnamed,  // a record that names no id: no JSON, or JSON without the key
    Other,    // a record that names another id, or can never be read whole
};

// What stands at a record's name: its holder, and its JSON value when it was
// read whole and is JSON.
struct Record {
    Holder holder = Holder::None;
    std::optional<orvane_base::Json> value;
};

// One record per slot.
using Records = std::array<Record, kSlots>;

// The record at `path` as `id` sees it, reading at most `max_bytes` of it;
// the record names its id in the string member `key`. A failure that may
// pass (too many open files, an I/O error, no permission) is Io naming the
// path: the caller's step fails rather than count the record as another's.
std::expected<Record, StoreError> look(const std::filesystem::path& path, std::string_view key,
                                       std::string_view id, std::size_t max_bytes);

// What stands in each slot of the id's record, `path_of(slot)` naming each
// (none ends the slots, which then hold nothing); the failure of the first
// slot that could not be looked at.
std::expected<Records, StoreError> look_slots(
    const std::function<std::optional<std::filesystem::path>(int slot)>& path_of,
    std::string_view key, std::string_view id, std::size_t max_bytes);

// The slot a reader of the id takes: the first whose record names it, else
// the first holding JSON that names no id. `plain` false (an id whose own
// name has the shape of a name the store makes) takes slot 0 only by name.
std::optional<int> read_slot(const Records& records, bool plain);

// Where a writer of the id goes: the slot whose record names it (`own`),
// else the first where nothing stands, slot 0 only when `plain`. None when
// every slot it may take holds something else.
struct Choice {
    int slot = 0;
    bool own = false;
};
std::optional<Choice> write_slot(const Records& records, bool plain);

}  // namespace orvane_store::owner
