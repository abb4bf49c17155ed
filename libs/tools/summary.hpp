#pragma once
// Thread summaries: one short text per mail thread, read and written by the
// agent's two summary tools and seeded by every send that starts a thread.
//
// A thread is found from the metadata records of the address directory
// (meta/), and its summary is kept in the mail directory (mail/threads/),
// where the preload of inbound mail reads it. Every call reads or writes its
// file and returns one JSON reply; nothing is kept in memory.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"

namespace orvane_tools::summary {

using orvane_base::Json;

// Where one address keeps what the summaries need.
struct Places {
    std::filesystem::path meta_dir;  // holds meta/ (the address directory)
    std::filesystem::path mail_dir;  // holds threads/ (the address's mail directory)

    // The address directory and its mail directory (store/layout.hpp).
    static Places of_address(const std::filesystem::path& address_dir);
};

// The longest summary, in Unicode scalar values.
inline constexpr size_t kMaxLength = 2000;

struct Delete {
    std::string thread_id;
};
struct Store {
    std::string thread_id;
    std::string summary;
    std::string updated_at;
};
using SummaryWrite = std::variant<Delete, Store>;

// The stored "thread_id" of the message's metadata record when it is a
// non-empty text; else the id trimmed ("" for a blank id).
std::string thread_id_of(const std::filesystem::path& meta_dir, std::string_view message_id);

// The parsed summary file of the thread (mail_dir/threads/<shard>/<name>.json,
// in the slot of the thread's own file: store/records.hpp); none without a
// path, unreadable or not JSON.
std::optional<Json> thread_file(const std::filesystem::path& mail_dir, std::string_view thread_id);

// {"success": true, "thread_id", "summary", "found"}; found is false only for
// the empty thread id, and summary is the file's text or "".
Json read_envelope(std::string_view thread_id, const std::optional<Json>& file);

// The refusals, in this order: MESSAGE_ID_REQUIRED, SUMMARY_MUST_BE_STRING,
// SUMMARY_TOO_LONG (with max_length). A blank summary is a Delete.
std::expected<SummaryWrite, Json> validate_write(std::string_view message_id, const Json& summary,
                                                 std::string_view thread_id, std::string_view now);

// Both refuse places of which one is blank (empty or White_Space only) with
// {"success": false, "error_code": "ADDRESS_DIR_REQUIRED"}, touching nothing.
Json read(const Places& places, std::string_view message_id);

// Stores (atomically, privately) or deletes the thread's summary. {"success":
// true} when done; a delete succeeds only when the file is gone.
Json write(const Places& places, std::string_view message_id, const Json& summary,
           std::string_view now);

// As write, but only where the thread has no summary yet: one that stands is
// kept and the reply is {"success": true}. The summary is made only by
// exclusive creation where none stands (records::Standing::Keep), so a
// summary stored meanwhile by another writer is never replaced. A blank
// summary writes nothing.
Json seed(const Places& places, std::string_view message_id, const Json& summary,
          std::string_view now);

}  // namespace orvane_tools::summary
