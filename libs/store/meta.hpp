#pragma once
// Message metadata records and the sharded relative paths of metadata and
// thread-summary files (layout::shard_file): <kind>/<shard>/<name>.json.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "store/error.hpp"
#include "store/owner.hpp"

namespace orvane_store::meta {

// The one file-name component of a message or thread id in `slot`
// (store/owner.hpp): its record_name (ident/message_id.hpp), kept within the
// name limit counting layout::kJsonSuffix and a temporary suffix, tagged in a later slot
// (slot_component). Empty when the id sanitises to nothing.
std::string name_of(std::string_view raw, int slot = 0);

// layout::shard_file(kind, shard, name), name = name_of(raw, slot) and shard
// its first two characters ("." or ".." made "_" or "__");
// none when name is empty.
std::optional<std::string> shard_path(std::string_view kind, std::string_view raw, int slot = 0);

// shard_path(layout::kMetaShards, message_id, slot): metadata records, below
// the address directory.
std::optional<std::string> rel_path(std::string_view message_id, int slot = 0);

// shard_path(layout::kThreadShards, thread_id, slot): thread summaries,
// below the mail directory.
std::optional<std::string> thread_rel_path(std::string_view thread_id, int slot = 0);

// A string split at white space (tokens unchanged); an array element by
// element (strings trimmed, others as compact JSON), empty entries dropped;
// any other value gives nothing.
std::vector<std::string> references_of(const orvane_base::Json& references);

// `stored` when present and not empty, else the message id trimmed.
std::string thread_id_of(const std::optional<std::string>& stored, std::string_view message_id);

// {"message_id", "references", "thread_id", "my_orvane_addr", "direction",
// "at"} in that order; thread_id is the first reference, else the id as given.
// The record stays within what a reader reads back (kSmallFileMax): past it,
// its references keep the first (the thread's root) and the newest that fit.
orvane_base::Json local_meta_payload(std::string_view message_id,
                                     const orvane_base::Json& references,
                                     std::string_view my_address, std::string_view direction,
                                     std::string_view at);

// Whether the id may take its plain name (slot 0) for records named by its
// record_name: not when that name has the shape of one the store makes
// (is_store_made), which belongs to another id or delivery.
bool has_plain_name(std::string_view raw);

// A record names its id in "message_id" (store/owner.hpp): what stands in
// each slot of the id's record, as the id sees it; the failure of the first
// slot that could not be looked at.
std::expected<owner::Records, StoreError> records(const std::filesystem::path& address_dir,
                                                  std::string_view message_id);

// The JSON value stored for the id: the record of owner::read_slot. None for
// an id without a path, when no slot holds its record, or when the slots
// cannot be looked at.
std::optional<orvane_base::Json> read(const std::filesystem::path& address_dir,
                                      std::string_view message_id);

}  // namespace orvane_store::meta
