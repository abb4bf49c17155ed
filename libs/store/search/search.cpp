// The mail search's two entry points: the checks of a request and the
// choice between the index and the snapshot scan, and the JSON face.

#include <algorithm>

#include "base/json.hpp"
#include "base/text.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"

namespace orvane_store::search {

namespace {

using orvane_base::Json;

// A failure that says the index file itself is broken, not the query.
bool is_damaged(const sqlite::Failure& failure) {
    const int primary = failure.code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Json hit_json(const SearchHit& hit) {
    Json to = Json::array();
    for (const auto& r : hit.to)
        to.push_back(r);
    return Json{{"mid", hit.mid},
                {"dir", hit.direction},
                {"ts", hit.ts},
                {"subject", hit.subject},
                {"from", hit.from_addr},
                {"to", std::move(to)},
                {"matched_in", hit.matched_in},
                {"snippet", hit.snippet},
                {"thread_id", hit.thread_id}};
}

Json failure_json(std::string_view code, std::string error) {
    return Json{{"success", false}, {"error_code", code}, {"error", std::move(error)}};
}

}  // namespace

std::expected<SearchReport, SearchQueryError> search(const std::filesystem::path& mail_dir,
                                                     const SearchOptions& options) {
    const int64_t limit =
        options.limit ? std::clamp<int64_t>(*options.limit, 1, kMaxLimit) : kDefaultLimit;
    // The query's limits come first: they say whether the request can be read
    // at all, and a long query is refused before it is split.
    if (options.query.size() > kMaxQueryBytes) {
        return std::unexpected(SearchQueryError{
            SearchQueryError::InvalidQuery, "query must be at most 16 KiB (" +
                                                std::to_string(kMaxQueryBytes) + " bytes), got " +
                                                std::to_string(options.query.size()) + " bytes"});
    }
    const auto words = keywords(options.query);
    if (words.size() > kMaxQueryWords) {
        return std::unexpected(
            SearchQueryError{SearchQueryError::InvalidQuery,
                             "query must have at most " + std::to_string(kMaxQueryWords) +
                                 " distinct words, got " + std::to_string(words.size())});
    }
    const auto scope = Scope::parse(options.scope);
    if (!scope)
        return std::unexpected(SearchQueryError{SearchQueryError::InvalidScope, options.scope});
    if (!options.since.empty() && !is_date(options.since)) {
        return std::unexpected(SearchQueryError{SearchQueryError::InvalidDate, "since"});
    }
    if (!options.until.empty() && !is_date(options.until)) {
        return std::unexpected(SearchQueryError{SearchQueryError::InvalidDate, "until"});
    }
    if (!options.since.empty() && !options.until.empty() && options.until < options.since) {
        return std::unexpected(SearchQueryError{SearchQueryError::InvalidDate, "until < since"});
    }

    // The answer when the index cannot serve: the snapshot files.
    const auto from_snapshots = [&] {
        return SearchReport{scan_snapshots(mail_dir, words, options, *scope, limit), {}};
    };
    // All checks come first: a rejected request never creates an index.
    auto db = open_index(mail_dir);
    if (!db) return from_snapshots();

    // One read transaction for all the queries: the file's locks are taken
    // and its log looked up once instead of at every statement, and every
    // query sees the same state. Without it each statement reads on its own.
    const bool reading = db->exec("BEGIN;").has_value();

    // A failed query counts as no rows: the agent gets an answer, not SQL.
    // A damaged file is not "nothing found": its mail is in the snapshots.
    auto indexed = query_index(*db, words, options, *scope, limit);
    if (!indexed && is_damaged(indexed.error())) return from_snapshots();
    auto rows = std::move(indexed).value_or(std::vector<Row>{});
    // The LIKE scan follows only a real full-text attempt: for other keywords
    // the index query was the LIKE scan already.
    if (rows.empty() && !words.empty() && std::all_of(words.begin(), words.end(), is_safe_word)) {
        auto liked = query_like(*db, words, options, *scope, limit);
        if (!liked && is_damaged(liked.error())) return from_snapshots();
        rows = std::move(liked).value_or(std::vector<Row>{});
    }
    SearchReport report;
    if (rows.empty()) {
        // Whether the index holds any mail at all; no count is needed for that.
        auto any = db->query_int("SELECT EXISTS(SELECT 1 FROM mail)", {});
        if (any && any->value_or(1) == 0) {
            // An index that lost its rows (a file cut to nothing opens as a
            // new one) while snapshots stand is not "nothing here yet".
            if (any_snapshot(mail_dir)) {
                if (reading) (void)db->exec("COMMIT;");
                return from_snapshots();
            }
            report.note = std::string(kNoIndexNote);
        }
    }
    if (reading) (void)db->exec("COMMIT;");
    report.hits.reserve(rows.size());
    for (const auto& row : rows)
        report.hits.push_back(hit_from_row(row, words));
    return report;
}

std::string search_json(const std::filesystem::path& mail_dir, std::string_view options_json) {
    // Opening the index creates it: a blank directory would make one under
    // whatever the process's working directory is.
    if (orvane_base::trim(mail_dir.native()).empty()) {
        return orvane_base::dump_compact(failure_json(
            "MAIL_DIR_REQUIRED", "mail_dir is required \u2014 the address's mail directory"));
    }
    auto options = read_options(options_json);
    if (!options)
        return orvane_base::dump_compact(failure_json("INVALID_OPTIONS", options.error()));
    auto report = search(mail_dir, *options);
    if (!report) {
        const auto& e = report.error();
        if (e.kind == SearchQueryError::InvalidScope) {
            // The JSON string form quotes and escapes exactly as the message needs.
            return orvane_base::dump_compact(
                failure_json("INVALID_SCOPE", "scope must be all|inbound|outbound, got " +
                                                  orvane_base::dump_compact(Json(e.value))));
        }
        if (e.kind == SearchQueryError::InvalidQuery) {
            return orvane_base::dump_compact(failure_json("INVALID_OPTIONS", e.value));
        }
        return orvane_base::dump_compact(failure_json(
            "INVALID_DATE", e.value == "until < since" ? "until must not be earlier than since"
                                                       : e.value + " must be YYYY-MM-DD"));
    }
    Json results = Json::array();
    for (const auto& hit : report->hits)
        results.push_back(hit_json(hit));
    Json reply{{"success", true},
               {"count", static_cast<int64_t>(report->hits.size())},
               {"results", std::move(results)}};
    if (report->note) reply["note"] = *report->note;
    return orvane_base::dump_compact(reply);
}

}  // namespace orvane_store::search
