#pragma once
// What the search modules share inside the store: the index connection, the
// checks and words of a request, the full-text and LIKE queries, the hits
// with their snippets, and the snapshot scan. Callers outside the store use
// store/search/search.hpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"
#include "store/search/sqlite.hpp"
#include "store/search/types.hpp"

namespace orvane_store::search {

// The row a query reads back.
using Row = IndexRow;

// The schema version this module reads and writes.
inline constexpr int kIndexVersion = 2;

// Opens the index, creating it (0600, its directory 0700) when missing and
// bringing a version 0 or 1 file to version 2 (its rows are dropped). A file
// of an unknown version, or whose version cannot be read, fails the open and
// is left untouched. Every connection waits up to 5 s for another's lock and
// carries unicode_lower(text), the full Unicode lower-casing the queries use.
// An index holding no mail while snapshots of mail stand is first filled
// with their rows (each_snapshot_row); a fill that fails fails the open.
std::expected<sqlite::Connection, StoreError> open_index(const std::filesystem::path& mail_dir);

// Whether a failure to create the full-text table is SQLite refusing the
// trigram tokenizer, the one cause that may replace the table.
bool is_tokenizer_refusal(const sqlite::Failure& failure);

struct Scope {
    enum Value { Inbound, Outbound, Any };
    Value value = Any;

    // Trimmed, then exact: "inbound", "outbound", or "any"/"all"/"" for Any.
    static std::optional<Scope> parse(std::string_view word);
    // The direction text the index stores; none for Any.
    std::optional<std::string_view> column() const;
};

inline constexpr size_t kShortestIndexedWord = 3;
inline constexpr size_t kSnippetReach = 45;

// The query split at Unicode white space, each piece lower-cased; a word
// that comes again is kept once, where it first stands (every word must
// match anyway, so the result is the same).
std::vector<std::string> keywords(std::string_view query);
// The byte position of the first `word` in `text`, npos when there is none,
// in time linear in the two sizes whatever they hold.
size_t find_word(std::string_view text, std::string_view word);
// Exactly ten bytes, "-" at the 5th and 8th, ASCII digits elsewhere.
bool is_date(std::string_view value);
// At least three characters, each a Unicode letter or digit.
bool is_safe_word(std::string_view word);

// A word of more than kLongWordChars characters is not asked of the trigram
// table as one phrase: matching a phrase of N - 2 trigrams costs N times the
// places of its trigrams, seconds for one word of a few KiB in a large mail.
// The table is asked for kLongWordTrigrams of its trigrams instead, spread
// from its start to its end, and each row found is checked for the whole word.
inline constexpr size_t kLongWordChars = 16;
inline constexpr size_t kLongWordTrigrams = 8;
bool is_long_word(std::string_view word);
// The distinct three-character pieces of the word that the table is asked
// for, in word order (its first and last among them).
std::vector<std::string> long_word_pieces(std::string_view word);
// Registers long_words_in(subject, body, att_text) on the connection: 1 for
// a row in one of whose three texts each of `words` stands, found exactly as
// the table's trigram tokenizer would find its phrase. False, and nothing
// registered, when the table has no trigram tokenizer or it is not at hand:
// the words are then asked for as whole phrases.
bool check_long_words(sqlite::Connection& db, const std::vector<std::string>& words);

struct Filters {
    std::vector<std::string> conditions;
    std::vector<sqlite::Value> parameters;
};
Filters filters(const SearchOptions& options, Scope scope);

// The full-text query (the LIKE query when a word is not safe), and the LIKE
// query; both newest first and at most `limit` rows.
sqlite::Result<std::vector<Row>> query_index(sqlite::Connection& db,
                                             const std::vector<std::string>& words,
                                             const SearchOptions& options, Scope scope,
                                             int64_t limit);
sqlite::Result<std::vector<Row>> query_like(sqlite::Connection& db,
                                            const std::vector<std::string>& words,
                                            const SearchOptions& options, Scope scope,
                                            int64_t limit);
sqlite::Result<std::vector<Row>> collect(sqlite::Connection& db, std::string_view statement,
                                         const std::vector<sqlite::Value>& parameters);
sqlite::Result<Row> read_row(const sqlite::Statement& stmt);

SearchHit hit_from_row(const Row& row, const std::vector<std::string>& words);
// Up to 45 characters either side of the first keyword, "…" where cut.
std::string snippet(std::string_view text, const std::vector<std::string>& words);

// The search over the snapshot files, newest month first; never fails.
std::vector<SearchHit> scan_snapshots(const std::filesystem::path& mail_dir,
                                      const std::vector<std::string>& words,
                                      const SearchOptions& options, Scope scope, int64_t limit);

// Whether a month directory holds a snapshot of a mail (a stand-in is none).
bool any_snapshot(const std::filesystem::path& mail_dir);

// Hands `visit` the row of every snapshot of a mail, as the scan reads it,
// oldest month first and in name order within a month; false, at once, when
// a visit says false.
bool each_snapshot_row(const std::filesystem::path& mail_dir,
                       const std::function<bool(const Row&)>& visit);

}  // namespace orvane_store::search
