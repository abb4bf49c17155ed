/*
 * Sorts the files standing at an id's possible names by who holds them, then picks the slot to
 * read or write. look judges one file, look_slots gathers one result per slot, and read_slot and
 * write_slot choose from that array without touching the disk again. Nothing is locked in between,
 * so a slot found free may be taken before the caller writes.
 */
#include "store/owner.hpp"

#include <cerrno>

#include "ident/message_id.hpp"
#include "store/bounded_read.hpp"

namespace orvane_store::owner {

namespace fs = std::filesystem;
namespace message_id = orvane_ident::message_id;
using orvane_base::Json;

namespace {

// Who holds a record that was read (`value` none when it is no JSON).
Holder holder_of(const std::optional<Json>& value, std::string_view key, std::string_view id) {
    const std::string* named = value ? orvane_base::string_member(*value, key) : nullptr;
    if (named == nullptr) return Holder::Unnamed;
    return message_id::unwrapped(*named) == message_id::unwrapped(id) ? Holder::Mine
                                                                      : Holder::Other;
}

// What read_whole refuses for good: the record can never be read back whole,
// so it is no one's to replace.
bool never_readable(int err) {
    return err == EFBIG || err == EISDIR || err == EINVAL || err == ENXIO;
}

}  // namespace

std::expected<Record, StoreError> look(const fs::path& path, std::string_view key,
                                       std::string_view id, std::size_t max_bytes) {
    auto bytes = read_whole(path, max_bytes);
    if (!bytes) {
        const int err = bytes.error().os_error();
        // A path through a file names nothing either.
        if (err == ENOENT || err == ENOTDIR) return Record{Holder::None, std::nullopt};
        // With Other and no value, neither read_slot nor write_slot can pick this slot.
        if (never_readable(err)) return Record{Holder::Other, std::nullopt};
        return std::unexpected(std::move(bytes.error()));
    }
    auto parsed = orvane_base::parse_json(*bytes);
    std::optional<Json> value;
    if (parsed) value = std::move(*parsed);
    // Must come before the move below, which empties value.
    const Holder h = holder_of(value, key, id);
    return Record{h, std::move(value)};
}

std::expected<Records, StoreError> look_slots(
    const std::function<std::optional<fs::path>(int slot)>& path_of, std::string_view key,
    std::string_view id, std::size_t max_bytes) {
    Records out;
    for (int slot = 0; slot < kSlots; ++slot) {
        const auto path = path_of(slot);
        // The slots left keep the default Holder::None, which write_slot counts as free.
        if (!path) break;
        auto found = look(*path, key, id, max_bytes);
        if (!found) return std::unexpected(std::move(found.error()));
        out[slot] = std::move(*found);
    }
    return out;
}

std::optional<int> read_slot(const Records& records, bool plain) {
    // A full pass for Mine comes first: with an Unnamed record in slot 0 and Mine in slot 2, the
    // answer is 2.
    for (int k = 0; k < kSlots; ++k)
        if (records[k].holder == Holder::Mine) return k;
    for (int k = plain ? 0 : 1; k < kSlots; ++k)
        if (records[k].holder == Holder::Unnamed && records[k].value) return k;
    return std::nullopt;
}

std::optional<Choice> write_slot(const Records& records, bool plain) {
    for (int k = 0; k < kSlots; ++k)
        if (records[k].holder == Holder::Mine) return Choice{k, true};
    // Unnamed is passed over here, unlike in read_slot: holders Unnamed, Other, None, None give
    // slot 2 with own false.
    for (int k = plain ? 0 : 1; k < kSlots; ++k)
        if (records[k].holder == Holder::None) return Choice{k, false};
    return std::nullopt;
}

}  // namespace orvane_store::owner
