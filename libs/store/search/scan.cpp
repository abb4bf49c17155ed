// The search over the snapshot files, for when the index cannot be opened.

#include <algorithm>
#include <functional>
#include <system_error>

#include "base/json.hpp"
#include "base/text.hpp"
#include "ident/message_id.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"
#include "store/records.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"
#include "store/snapshot.hpp"

namespace orvane_store::search {

namespace {

namespace fs = std::filesystem;
using orvane_base::Json;

// Checks the shape only, six ASCII digits. The string comparisons with `since` and `until` and the
// slicing of the month into a date in scan_snapshots rely on that fixed width.
bool is_month_name(const std::string& name) {
    return name.size() == 6 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The valid UTF-8 names of the entries of `dir` that pass `keep`, newest
// (highest) first. A directory that cannot be listed gives none.
template <class Keep>
std::vector<std::string> listed(const fs::path& dir, Keep keep) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // The error_code forms keep a filesystem error from throwing; an error part-way ends the loop
    // and the names gathered so far are still returned.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!orvane_base::is_valid_utf8(name)) continue;
        if (keep(*it, name)) names.push_back(name);
    }
    // Plain string order is date order for months because all have six digits: "202412" sorts
    // before "202501", and the reversal puts the later one first.
    std::sort(names.begin(), names.end());
    std::reverse(names.begin(), names.end());
    return names;
}

// How the snapshot file of each direction starts.
const std::string kInbound = layout::snapshot_head(prefix(Direction::Inbound));
const std::string kOutbound = layout::snapshot_head(prefix(Direction::Outbound));

// The id a snapshot's file name gives: its prefixes and suffix taken off.
std::string file_mid(std::string_view name) {
    while (name.starts_with(kInbound))
        name.remove_prefix(kInbound.size());
    while (name.starts_with(kOutbound))
        name.remove_prefix(kOutbound.size());
    while (name.ends_with(layout::kJsonSuffix))
        name.remove_suffix(layout::kJsonSuffix.size());
    return std::string(name);
}

// The id the index row of a snapshot's mail holds: its "message_id" without
// its angle brackets, as index_row keeps every id.
std::string mid_of(const Json& payload, std::string_view name) {
    const std::string_view id = orvane_base::text_member(payload, "message_id");
    if (!id.empty()) return std::string(orvane_ident::message_id::unwrapped(id));
    return file_mid(name);
}

// The month directories of a mail directory, newest first.
std::vector<std::string> month_names(const fs::path& mail_dir) {
    return listed(mail_dir, [](const fs::directory_entry& e, const std::string& name) {
        std::error_code ec;
        return is_month_name(name) && fs::is_directory(e.path(), ec);
    });
}

// The snapshot files of a month directory, in descending order. Only
// finished ones: the temporary file of a write in progress ends in ".tmp" and
// would otherwise give the same mail twice.
std::vector<std::string> snapshot_names(const fs::path& month_dir) {
    return listed(month_dir, [](const fs::directory_entry& e, const std::string& name) {
        std::error_code ec;
        return (name.starts_with(kInbound) || name.starts_with(kOutbound)) &&
               name.ends_with(layout::kJsonSuffix) && fs::is_regular_file(e.path(), ec);
    });
}

// The JSON of a snapshot file of a mail; none for a file that cannot be read,
// is no JSON, or is a stand-in, which only holds the name of a mail whose
// files are on the way.
std::optional<Json> read_snapshot(const fs::path& path) {
    const auto bytes = read_whole(path);
    if (!bytes) return std::nullopt;
    auto payload = orvane_base::parse_json(*bytes);
    if (!payload || records::is_stand_in(*payload)) return std::nullopt;
    return std::move(*payload);
}

bool contains(std::string_view haystack, std::string_view needle) {
    return find_word(haystack, needle) != std::string_view::npos;
}

}  // namespace

std::string attachment_text(const Json& payload, std::string_view separator) {
    const Json* twins = orvane_base::member(payload, "attachments_md");
    if (!twins || !twins->is_array()) return {};
    std::string out;
    // A flag instead of a test on `out`, because a first text may be empty: "" and "a" joined by a
    // line feed must give a line feed and "a". A skipped twin adds no separator.
    bool first = true;
    for (const auto& twin : *twins) {
        const std::string* text = orvane_base::string_member(twin, "text");
        if (text == nullptr) continue;
        if (!first) out += separator;
        out += *text;
        first = false;
    }
    return out;
}

namespace {

// The row of a snapshot's mail as the scan reads it: its texts and sender,
// the direction its name gives, and no recipients or thread.
Row snapshot_row(const Json& payload, bool inbound, std::string_view name, std::string_view month) {
    Row row;
    row.mid = mid_of(payload, name);
    row.direction = std::string(direction_name(inbound ? Direction::Inbound : Direction::Outbound));
    row.ts = std::string(orvane_base::text_member(payload, "ts"));
    if (row.ts.empty()) row.ts = std::string(orvane_base::text_member(payload, "sent_at"));
    if (row.ts.empty()) {
        row.ts = std::string(month.substr(0, 4)) + "-" + std::string(month.substr(4, 2)) + "-01";
    }
    row.subject = std::string(orvane_base::text_member(payload, "subject"));
    row.from_addr = std::string(orvane_base::text_member(payload, "sender"));
    if (row.from_addr.empty())
        row.from_addr = std::string(orvane_base::text_member(payload, "from"));
    row.to_json = "[]";
    row.body = std::string(orvane_base::text_member(payload, "body"));
    row.att_text = attachment_text(payload, kScanTwinSeparator);
    return row;
}

}  // namespace

std::vector<SearchHit> scan_snapshots(const fs::path& mail_dir,
                                      const std::vector<std::string>& words,
                                      const SearchOptions& options, Scope scope, int64_t limit) {
    std::vector<SearchHit> hits;
    const auto months = month_names(mail_dir);
    const std::string from = orvane_base::to_lower(options.from);
    for (const auto& month : months) {
        // A date is YYYY-MM-DD: its month is the four digits and the two after the dash.
        if (!options.since.empty() &&
            month < options.since.substr(0, 4) + options.since.substr(5, 2)) {
            continue;
        }
        if (!options.until.empty() &&
            month > options.until.substr(0, 4) + options.until.substr(5, 2)) {
            continue;
        }
        const fs::path dir = layout::month_dir(mail_dir, month);
        const auto names = snapshot_names(dir);
        for (const auto& name : names) {
            const bool inbound = name.starts_with(kInbound);
            const std::string_view direction =
                direction_name(inbound ? Direction::Inbound : Direction::Outbound);
            if (const auto column = scope.column(); column && *column != direction) continue;
            const auto payload = read_snapshot(dir / name);
            if (!payload) continue;

            const Row row = snapshot_row(*payload, inbound, name, month);
            if (!from.empty() && !contains(orvane_base::to_lower(row.from_addr), from)) continue;
            const std::string haystack =
                orvane_base::to_lower(row.subject + " " + row.body + " " + row.att_text);
            if (!std::all_of(words.begin(), words.end(),
                             [&](const std::string& w) { return contains(haystack, w); })) {
                continue;
            }
            hits.push_back(hit_from_row(row, words));
            if (static_cast<int64_t>(hits.size()) >= limit) return hits;
        }
    }
    return hits;
}

bool each_snapshot_row(const fs::path& mail_dir, const std::function<bool(const Row&)>& visit) {
    auto months = month_names(mail_dir);
    std::reverse(months.begin(), months.end());
    for (const auto& month : months) {
        const fs::path dir = layout::month_dir(mail_dir, month);
        auto names = snapshot_names(dir);
        std::reverse(names.begin(), names.end());
        for (const auto& name : names) {
            const auto payload = read_snapshot(dir / name);
            if (!payload) continue;
            if (!visit(snapshot_row(*payload, name.starts_with(kInbound), name, month)))
                return false;
        }
    }
    return true;
}

bool any_snapshot(const fs::path& mail_dir) {
    for (const auto& month : month_names(mail_dir)) {
        const fs::path dir = layout::month_dir(mail_dir, month);
        for (const auto& name : snapshot_names(dir))
            if (read_snapshot(dir / name)) return true;
    }
    return false;
}

}  // namespace orvane_store::search
