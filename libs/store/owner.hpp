#pragma once
// Who a stored record belongs to. Metadata records, thread summaries and
// snapshots are named from a cleaned form of an id, and two different ids
// can clean to one name ("x@y" and "x_y" both give "x_y"). Each such record
// names its id in one string member (its owner key), so a writer tells its
// own record from another id's, and an id whose name another id holds takes
// one of its tagged names (slot_component) instead.
//
// Ids are the same when they are equal in their unwrapped form
// (ident/message_id.hpp). A record that names no id is taken as the name's
// own: stores written before records were told apart stay readable and
// writable as they were. One that stands but cannot be read whole (too
// large, not a regular file, not to be opened) may well be another id's, and
// is never written over: it counts as another's.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "store/error.hpp"

namespace orvane_store::owner {

// How many names an id may take for one kind of record: its plain name
// (slot 0), then tagged ones. Only an id chosen to match another id's tagged
// name pushes an id past slot 1.
inline constexpr int kSlots = 4;

enum class Holder {
    None,   // nothing stands at the name
    Mine,   // a record that names the id, or names no id
    Other,  // a record that names another id, or cannot be read whole
};

// One holder per slot.
using Holders = std::array<Holder, kSlots>;

// What stands at a record's name: its holder, and its JSON value when it was
// read whole and is JSON.
struct Record {
    Holder holder = Holder::None;
    std::optional<orvane_base::Json> value;
};

// The record at `path` as `id` sees it, reading at most `max_bytes` of it;
// the record names its id in the string member `key`.
Record look(const std::filesystem::path& path, std::string_view key, std::string_view id,
            std::size_t max_bytes);

// look(...).holder.
Holder holder(const std::filesystem::path& path, std::string_view key, std::string_view id,
              std::size_t max_bytes);

// The JSON value at `path` when it is the id's (Mine and JSON); none otherwise.
std::optional<orvane_base::Json> read_mine(const std::filesystem::path& path, std::string_view key,
                                           std::string_view id, std::size_t max_bytes);

// Writes `bytes` privately at `path` as the record of `id` (parent directories
// made 0700): over a record that is Mine, or as a new file where None stands,
// never over a file another writer made meanwhile. False, with nothing
// written, when the record there names another id.
std::expected<bool, StoreError> write_mine(const std::filesystem::path& path,
                                           std::string_view bytes, std::string_view key,
                                           std::string_view id, std::size_t max_bytes);

// The slot of the id's record among `holders` (one per slot): the first that
// is Mine; else the first None for which `usable` holds; none when every slot
// is another id's or unusable.
template <class Usable>
std::optional<int> pick(const Holders& holders, Usable usable) {
    for (int k = 0; k < kSlots; ++k)
        if (holders[k] == Holder::Mine) return k;
    for (int k = 0; k < kSlots; ++k)
        if (holders[k] == Holder::None && usable(k)) return k;
    return std::nullopt;
}

}  // namespace orvane_store::owner
