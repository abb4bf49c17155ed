// Mail search: the words of a request and their checks, and the full-text
// and LIKE queries.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>

#include "base/text.hpp"
#include "store/search/internal.hpp"

namespace orvane_store::search {

namespace {

constexpr std::string_view kColumns =
    "mid, direction, ts, subject, from_addr, to_json, body, att_text, thread_id";

// The column list with each column behind the mail table's alias.
std::string aliased_columns() {
    std::string out;
    size_t begin = 0;
    while (begin < kColumns.size()) {
        size_t end = kColumns.find(", ", begin);
        if (end == std::string_view::npos) end = kColumns.size();
        if (!out.empty()) out += ", ";
        out += "e.";
        out += kColumns.substr(begin, end - begin);
        begin = end + 2;
    }
    return out;
}

// Keywords and the sender filter match literally: LIKE's own wildcards and
// the escape character itself are escaped.
std::string like_contains(std::string_view lowered) {
    std::string out = "%";
    for (const char c : lowered) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

// Whether every full-text entry sits under the rowid of its own mail row.
// Mail rowids are handed out one above the highest and never removed, and
// every writer places an entry either under its mail row's rowid or one above
// the highest entry. The entry of the newest mail row therefore never sits
// below that row, and by the same count for each older row, no entry above the
// newest mail row means no entry is misplaced.
bool entries_aligned(sqlite::Connection& db) {
    auto aligned = db.query_int(
        "SELECT coalesce((SELECT rowid FROM mail_fts ORDER BY rowid DESC LIMIT 1), 0) <= "
        "coalesce((SELECT max(rowid) FROM mail), 0)",
        {});
    return aligned && aligned->value_or(0) != 0;
}

// The rowids of the entries a keyword query matches, as a JSON array, when
// there are fewer than the threshold; none when there are more. The lookup
// stops at the threshold, and a short answer is the whole answer, so the
// full-text table is read once either way. Past the threshold, walking the
// newest rows (about limit x mails / matches index entries) costs less than
// reading every match's row to sort them; with 20 hits the two meet near a
// few hundred matches for tens of thousands of mails.
constexpr int64_t kManyMatches = 300;
sqlite::Result<std::optional<std::string>> few_matches(sqlite::Connection& db,
                                                       const std::string& match,
                                                       std::string_view check) {
    auto stmt = db.prepare("SELECT rowid FROM mail_fts WHERE mail_fts MATCH ?1" +
                           std::string(check) + " LIMIT ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all({match, kManyMatches}); !bound) {
        return std::unexpected(bound.error());
    }
    std::string rowids = "[";
    for (int64_t n = 0;; ++n) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (n + 1 >= kManyMatches) return std::optional<std::string>{};
        if (n > 0) rowids += ',';
        rowids += std::to_string(stmt->column_int64(0));
    }
    rowids += ']';
    return std::optional<std::string>{std::move(rowids)};
}

bool is_alphanumeric(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0 ||
           (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace

std::optional<Scope> Scope::parse(std::string_view word) {
    const std::string_view w = orvane_base::trim(word);
    if (w == "inbound") return Scope{Inbound};
    if (w == "outbound") return Scope{Outbound};
    if (w.empty() || w == "any" || w == "all") return Scope{Any};
    return std::nullopt;
}

std::optional<std::string_view> Scope::column() const {
    switch (value) {
        case Inbound:
            return "inbound";
        case Outbound:
            return "outbound";
        case Any:
            break;
    }
    return std::nullopt;
}

std::vector<std::string> keywords(std::string_view query) {
    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    for (const auto piece : orvane_base::split_white_space(query)) {
        std::string word = orvane_base::to_lower(piece);
        if (seen.insert(word).second) words.push_back(std::move(word));
    }
    return words;
}

size_t find_word(std::string_view text, std::string_view word) {
    // The library's search compares the whole word at each place the first
    // byte matches; with a short word that stays linear in the text.
    constexpr size_t kShortWord = 16;
    if (word.size() <= kShortWord) return text.find(word);
    // A long word (up to the query's whole size) by Knuth-Morris-Pratt:
    // never more than two steps per byte of text.
    std::vector<size_t> border(word.size(), 0);
    for (size_t i = 1, k = 0; i < word.size(); ++i) {
        while (k > 0 && word[i] != word[k])
            k = border[k - 1];
        if (word[i] == word[k]) ++k;
        border[i] = k;
    }
    for (size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != word[k])
            k = border[k - 1];
        if (text[i] == word[k]) ++k;
        if (k == word.size()) return i + 1 - word.size();
    }
    return std::string_view::npos;
}

bool is_date(std::string_view value) {
    if (value.size() != 10) return false;
    for (size_t i = 0; i < value.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? value[i] != '-' : (value[i] < '0' || value[i] > '9')) return false;
    }
    return true;
}

bool is_safe_word(std::string_view word) {
    const auto* p = reinterpret_cast<const uint8_t*>(word.data());
    const auto n = static_cast<int32_t>(word.size());
    int32_t i = 0;
    size_t chars = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0 || !is_alphanumeric(c)) return false;
        ++chars;
    }
    return chars >= kShortestIndexedWord;
}

Filters filters(const SearchOptions& options, Scope scope) {
    Filters f;
    if (const auto column = scope.column()) {
        f.conditions.emplace_back("direction = ?");
        f.parameters.emplace_back(std::string(*column));
    }
    // Each date test comes with a plain range on ts that selects the same
    // rows (the dates are ten ASCII bytes), so that the ts index can seek to
    // the window instead of walking down to it.
    if (!options.since.empty()) {
        f.conditions.emplace_back("substr(ts,1,10) >= ?");
        f.parameters.emplace_back(options.since);
        f.conditions.emplace_back("ts >= ?");
        f.parameters.emplace_back(options.since);
    }
    if (!options.until.empty()) {
        f.conditions.emplace_back("substr(ts,1,10) <= ?");
        f.parameters.emplace_back(options.until);
        // A ts whose date part is at most `until` sorts below the date after
        // the last one `until` covers: `until` with its last digit raised.
        std::string past_until = options.until;
        past_until.back() = static_cast<char>(past_until.back() + 1);
        f.conditions.emplace_back("ts < ?");
        f.parameters.emplace_back(std::move(past_until));
    }
    if (!options.from.empty()) {
        // Lower-cased on both sides with the same Unicode mapping.
        f.conditions.emplace_back("unicode_lower(from_addr) LIKE ? ESCAPE '\\'");
        f.parameters.emplace_back(like_contains(orvane_base::to_lower(options.from)));
    }
    return f;
}

sqlite::Result<std::vector<Row>> query_index(sqlite::Connection& db,
                                             const std::vector<std::string>& words,
                                             const SearchOptions& options, Scope scope,
                                             int64_t limit) {
    if (words.empty() || !std::all_of(words.begin(), words.end(), is_safe_word)) {
        return query_like(db, words, options, scope, limit);
    }
    // Long words are asked for by a few of their trigrams, and the rows found
    // are checked for the whole words by long_words_in.
    std::vector<std::string> long_words;
    std::copy_if(words.begin(), words.end(), std::back_inserter(long_words), is_long_word);
    const bool checked = !long_words.empty() && check_long_words(db, long_words);
    // Safe words hold no quote, operator or blank, so each quoted word, and
    // each piece of one, is one well-formed phrase.
    std::string match;
    for (const auto& word : words) {
        const bool pieces = checked && is_long_word(word);
        for (const auto& phrase :
             pieces ? long_word_pieces(word) : std::vector<std::string>{word}) {
            if (!match.empty()) match += " AND ";
            match += '"' + phrase + '"';
        }
    }
    // The check, on the full-text table alone and on it joined as f.
    const std::string check = checked ? " AND long_words_in(subject, body, att_text)" : "";
    const std::string f_check = checked ? " AND long_words_in(f.subject, f.body, f.att_text)" : "";
    const Filters f = filters(options, scope);
    std::string conditions;
    for (const auto& condition : f.conditions)
        conditions += " AND " + condition;
    std::string sql = "SELECT " + aliased_columns() + " FROM mail e ";
    std::vector<sqlite::Value> params;
    if (!entries_aligned(db)) {
        sql += "JOIN mail_fts f ON f.mid = e.mid WHERE mail_fts MATCH ?" + f_check + conditions;
        params.emplace_back(match);
        params.insert(params.end(), f.parameters.begin(), f.parameters.end());
    } else {
        auto few = few_matches(db, match, check);
        if (!few) return std::unexpected(few.error());
        if (*few) {
            // Joining on mid would read the stored text of every matching
            // entry; the rowids found give the join. The matches are ordered
            // on the first columns of their rows alone, and only the newest
            // `limit` of them are read whole.
            sql +=
                "WHERE e.rowid IN (SELECT rowid FROM mail WHERE rowid IN "
                "(SELECT value FROM json_each(?))" +
                conditions + " ORDER BY ts DESC LIMIT ?)";
            params.emplace_back(std::move(**few));
            params.insert(params.end(), f.parameters.begin(), f.parameters.end());
            params.emplace_back(limit);
        } else {
            // Sorting many matches costs more than walking the mail rows
            // newest first and keeping those that match: the "+" keeps the
            // planner on the ts index, and the walk stops once `limit` rows
            // are found.
            sql += "WHERE +e.rowid IN (SELECT rowid FROM mail_fts WHERE mail_fts MATCH ?" + check +
                   ")" + conditions;
            params.emplace_back(match);
            params.insert(params.end(), f.parameters.begin(), f.parameters.end());
        }
    }
    sql += " ORDER BY e.ts DESC LIMIT ?";
    params.emplace_back(limit);
    return collect(db, sql, params);
}

sqlite::Result<std::vector<Row>> query_like(sqlite::Connection& db,
                                            const std::vector<std::string>& words,
                                            const SearchOptions& options, Scope scope,
                                            int64_t limit) {
    const Filters f = filters(options, scope);
    std::vector<std::string> conditions;
    std::vector<sqlite::Value> params;
    for (const auto& word : words) {
        conditions.emplace_back(
            "(unicode_lower(subject) LIKE ? ESCAPE '\\' OR unicode_lower(body) LIKE ? ESCAPE '\\'"
            " OR unicode_lower(att_text) LIKE ? ESCAPE '\\')");
        const std::string pattern = like_contains(word);
        params.insert(params.end(), 3, pattern);
    }
    conditions.insert(conditions.end(), f.conditions.begin(), f.conditions.end());
    params.insert(params.end(), f.parameters.begin(), f.parameters.end());
    params.emplace_back(limit);

    std::string sql = "SELECT " + std::string(kColumns) + " FROM mail";
    for (size_t i = 0; i < conditions.size(); ++i) {
        sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    }
    sql += " ORDER BY ts DESC LIMIT ?";
    return collect(db, sql, params);
}

sqlite::Result<std::vector<Row>> collect(sqlite::Connection& db, std::string_view statement,
                                         const std::vector<sqlite::Value>& parameters) {
    auto stmt = db.prepare(statement);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(parameters); !bound) return std::unexpected(bound.error());
    std::vector<Row> rows;
    for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return rows;
        auto row = read_row(*stmt);
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
}

sqlite::Result<Row> read_row(const sqlite::Statement& stmt) {
    std::array<std::string Row::*, 9> fields = {&Row::mid,     &Row::direction, &Row::ts,
                                                &Row::subject, &Row::from_addr, &Row::to_json,
                                                &Row::body,    &Row::att_text,  &Row::thread_id};
    Row row;
    for (size_t i = 0; i < fields.size(); ++i) {
        const int column = static_cast<int>(i);
        if (stmt.column_type(column) != SQLITE_TEXT) {
            return std::unexpected(sqlite::Failure{
                SQLITE_MISMATCH, "column " + std::to_string(i) + " of a mail row is not text"});
        }
        row.*fields[i] = stmt.column_text(column);
    }
    return row;
}

}  // namespace orvane_store::search
