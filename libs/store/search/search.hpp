#pragma once
// The mail index of one address (SQLite with a full-text table, in the mail
// directory's index file) and the agent's mail search over it: what the rest
// of the system calls. The queries, the snapshot scan and the SQLite wrapper
// behind them are the store's own (store/search/internal.hpp).
//
// Every row write and every search opens its own connection and closes it
// before returning. A search never fails: it always answers one JSON text,
// from the index, or from the snapshot files when the index cannot be opened
// or its file turns out damaged (SQLITE_CORRUPT, SQLITE_NOTADB) under a query.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "store/error.hpp"
#include "store/search/types.hpp"

namespace orvane_store::search {

// Inserts or replaces the row of `row.mid` and its full-text entry in one
// transaction, creating the index when missing (or filling an index that
// lost its rows from the snapshots first); returns the number of rows with
// that mid (1). An inbound row leaves the row of a mail sent with that mid
// (direction "outbound") as it is. On a failure before the commit nothing of
// the row is written.
std::expected<int64_t, StoreError> index_row(const std::filesystem::path& mail_dir,
                                             const IndexRow& row);

// Reads a row from JSON (an object of strings under camelCase or snake_case
// keys, or an array of up to nine strings in field order; mid is required)
// and writes it. A text that is no row fails as Corrupt naming the index path.
std::expected<int64_t, StoreError> index_row_json(const std::filesystem::path& mail_dir,
                                                  std::string_view row_json);
std::expected<IndexRow, std::string> read_index_row(std::string_view row_json);

// An object (keys other than the six ignored, none twice) or an array in the
// order query, scope, since, until, from, limit. The failure is the reader's
// message.
std::expected<SearchOptions, std::string> read_options(std::string_view options_json);

// The attachment text of a mail payload: the "text" strings of its
// "attachments_md" twins, in order (a twin without one is skipped), joined by
// `separator`; "" when there is no such array. Two joins stand on it: the
// index row's, by one line feed, and the snapshot scan's, by a blank line.
std::string attachment_text(const orvane_base::Json& payload, std::string_view separator);
inline constexpr std::string_view kRowTwinSeparator = "\n";
inline constexpr std::string_view kScanTwinSeparator = "\n\n";

inline constexpr int64_t kDefaultLimit = 20;
inline constexpr int64_t kMaxLimit = 50;
// The most a query may hold, so that one request cannot keep the index and
// the hits busy for minutes: its length in bytes, and its distinct words.
inline constexpr size_t kMaxQueryBytes = 16 * 1024;
inline constexpr size_t kMaxQueryWords = 64;
inline constexpr std::string_view kNoIndexNote =
    "no local mail index yet \u2014 snapshots are saved from now on";

// The whole search with its JSON face: options text in, reply text out. A
// blank mail_dir (empty or White_Space only) is refused first, with
// "MAIL_DIR_REQUIRED", and nothing is opened or made.
std::string search_json(const std::filesystem::path& mail_dir, std::string_view options_json);
std::expected<SearchReport, SearchQueryError> search(const std::filesystem::path& mail_dir,
                                                     const SearchOptions& options);

}  // namespace orvane_store::search
