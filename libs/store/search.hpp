#pragma once
// The mail index of one address (mail directory/.search/index.db, SQLite with
// a full-text table) and the agent's mail search over it.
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

#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace orvane_store::search {

// One row of the mail index, also the row a query reads back.
struct IndexRow {
    std::string mid;
    std::string direction;  // "inbound" or "outbound"
    std::string ts;         // its first ten characters are the date, YYYY-MM-DD
    std::string subject;
    std::string from_addr;
    std::string to_json;  // the recipients as a JSON array of strings
    std::string body;
    std::string att_text;
    std::string thread_id;

    bool operator==(const IndexRow&) const = default;
};
using Row = IndexRow;

// The schema version this module reads and writes.
inline constexpr int kIndexVersion = 2;

// mail_dir/.search/index.db
std::filesystem::path index_path(const std::filesystem::path& mail_dir);

// Opens the index, creating it (0600, and .search 0700) when missing and
// bringing a version 0 or 1 file to version 2 (its rows are dropped). A file
// of an unknown version, or whose version cannot be read, fails the open and
// is left untouched. Every connection waits up to 5 s for another's lock and
// carries unicode_lower(text), the full Unicode lower-casing the queries use.
std::expected<sqlite::Connection, StoreError> open_index(const std::filesystem::path& mail_dir);

// Whether a failure to create the full-text table is SQLite refusing the
// trigram tokenizer, the one cause that may replace the table.
bool is_tokenizer_refusal(const sqlite::Failure& failure);

// Inserts or replaces the row of `row.mid` and its full-text entry in one
// transaction; returns the number of rows with that mid (1). On a failure
// before the commit nothing of the row is written.
std::expected<int64_t, StoreError> index_row(const std::filesystem::path& mail_dir,
                                             const IndexRow& row);

// Reads a row from JSON (an object of strings under camelCase or snake_case
// keys, or an array of up to nine strings in field order; mid is required)
// and writes it. A text that is no row fails as Corrupt naming the index path.
std::expected<int64_t, StoreError> index_row_json(const std::filesystem::path& mail_dir,
                                                  std::string_view row_json);
std::expected<IndexRow, std::string> read_index_row(std::string_view row_json);

struct SearchOptions {
    std::string query;  // keywords separated by white space
    std::string scope;  // "inbound", "outbound", "all", "any" or empty
    std::string since;  // YYYY-MM-DD, inclusive
    std::string until;  // YYYY-MM-DD, inclusive
    std::string from;   // part of the sender address, any letter case
    std::optional<int64_t> limit;
};

// An object (keys other than the six ignored, none twice) or an array in the
// order query, scope, since, until, from, limit. The failure is the reader's
// message.
std::expected<SearchOptions, std::string> read_options(std::string_view options_json);

struct Scope {
    enum Value { Inbound, Outbound, Any };
    Value value = Any;

    // Trimmed, then exact: "inbound", "outbound", or "any"/"all"/"" for Any.
    static std::optional<Scope> parse(std::string_view word);
    // The direction text the index stores; none for Any.
    std::optional<std::string_view> column() const;
};

struct SearchQueryError {
    enum Kind { InvalidScope, InvalidDate, InvalidQuery };
    Kind kind;
    // The scope as given; "since", "until", "until < since"; or, for a query
    // past a limit, the message naming it.
    std::string value;
};

struct SearchHit {
    std::string mid;
    std::string direction;
    std::string ts;
    std::string subject;
    std::string from_addr;
    std::vector<std::string> to;
    std::string matched_in;  // "subject", "body", "attachment" or empty
    std::string snippet;
    std::string thread_id;
};

struct SearchReport {
    std::vector<SearchHit> hits;
    std::optional<std::string> note;
};

inline constexpr int64_t kDefaultLimit = 20;
inline constexpr int64_t kMaxLimit = 50;
inline constexpr size_t kShortestIndexedWord = 3;
inline constexpr size_t kSnippetReach = 45;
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

}  // namespace orvane_store::search
