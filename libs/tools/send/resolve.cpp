/*
 * Turns attachment entries into paths in two passes. The first settles each entry that an absolute
 * or working-directory lookup can decide and registers the last component of the others with one
 * Search; the second, after a single walk of the roots, turns each name's match list into a path
 * (exactly one match) or an error (none or several). Outcomes are kept in entry order, so resolved
 * paths and errors come out in that order too. The names must be registered before the walk
 * starts, since a file is recorded only for a name already wanted.
 */
#include "tools/send/resolve.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <system_error>

#include "base/text.hpp"

namespace orvane_tools::send {

namespace fs = std::filesystem;
using orvane_base::trim;

namespace {

constexpr std::array<std::string_view, 13> kSkippedDirs = {
    ".git",          "__pycache__", "node_modules", "venv",  ".venv", ".orvane", "target",
    ".pytest_cache", ".mypy_cache", ".tox",         ".eggs", "dist",  "build",
};

// Exact, case-sensitive match on one directory's name. The roots and the start directory are not
// tested, so a root itself called "build" is searched.
bool skipped(std::string_view name) {
    return std::find(kSkippedDirs.begin(), kSkippedDirs.end(), name) != kSkippedDirs.end();
}

bool names_regular_file(const fs::path& path) {
    // The error_code overload makes a missing or unreadable path false instead of an exception.
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows links
}

// The last component of an entry, "." parts and trailing slashes ignored;
// none when there is none or it is "..".
std::optional<std::string> last_component(std::string_view entry) {
    std::string_view last;
    size_t start = 0;
    while (start <= entry.size()) {
        const size_t slash = entry.find('/', start);
        const std::string_view part =
            entry.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // "a/./b/" leaves "b"; "docs/.." leaves "..", which is refused below since it names no
        // file to search for.
        if (!part.empty() && part != ".") last = part;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return std::string(last);
}

// The matches of every wanted name, gathered in one walk of the roots: each
// name's list is what its own search would find, without a walk per entry.
class Search {
  public:
    explicit Search(const SearchLimits& limits) : limits_(limits) {}

    void want(const std::string& name) {
        // open_ counts the wanted names that can still take a match. A repeated name must not
        // raise it again, since a full list lowers it only once.
        if (matches_.try_emplace(name).second) ++open_;
    }
    const std::vector<std::string>& matches(const std::string& name) { return matches_[name]; }

    void run(const std::vector<fs::path>& roots) {
        for (const fs::path& root : roots) {
            if (open_ == 0) return;
            walk(root, 1);
        }
    }

    // Only `out` is wanted, gathered into it.
    void run_into(const fs::path& dir, const std::string& name, size_t depth,
                  std::vector<std::string>& out) {
        // Paths already in out count towards max_matches and are not added a second time.
        matches_[name] = std::move(out);
        open_ = matches_[name].size() < limits_.max_matches ? 1 : 0;
        walk(dir, depth);
        out = std::move(matches_[name]);
    }

  private:
    void walk(const fs::path& dir, size_t depth) {
        // Roots are read at depth 1, so with max_depth 5 a file at most four directories below a
        // root is found. The same bound ends a cycle of directory links, which fs::status follows.
        if (depth > limits_.max_depth || open_ == 0) return;
        std::vector<fs::path> entries;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return;
        // An entry that cannot be read is dropped; a listing that breaks
        // off keeps what it gave.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            entries.push_back(it->path());
        }
        // Directory order is unspecified; sorting makes the matches, and which of them fit under
        // max_matches, repeatable.
        std::sort(entries.begin(), entries.end());
        for (const fs::path& entry : entries) {
            if (open_ == 0) return;
            const std::string name = entry.filename().native();
            if (!orvane_base::is_valid_utf8(name)) continue;
            std::error_code status_ec;
            const fs::file_status status = fs::status(entry, status_ec);  // follows links
            if (fs::is_directory(status)) {
                if (!skipped(name)) walk(entry, depth + 1);
                continue;
            }
            const auto hit = matches_.find(name);
            if (hit == matches_.end() || hit->second.size() >= limits_.max_matches) continue;
            if (!fs::is_regular_file(status)) continue;
            // The match is on the entry's own name while the canonical path is kept, so a link
            // "a.txt" to "b.txt" is found as "a.txt" and listed under its target.
            std::string path = send::canonical(entry);
            auto& list = hit->second;
            // A file reached through two roots counts once.
            if (std::find(list.begin(), list.end(), path) != list.end()) continue;
            list.push_back(std::move(path));
            if (list.size() >= limits_.max_matches) --open_;
        }
    }

    // Held by reference, so the SearchLimits must outlive the Search.
    const SearchLimits& limits_;
    std::map<std::string, std::vector<std::string>> matches_;
    size_t open_ = 0;
};

std::string ambiguous(const std::string& name, const std::vector<std::string>& found) {
    std::string listed;
    // At most five paths are shown, but the count is that of the whole list, itself capped at
    // max_matches.
    for (size_t i = 0; i < found.size() && i < 5; ++i) {
        if (i > 0) listed += "\n    ";
        listed += found[i];
    }
    return "Ambiguous attachment '" + name + "' \u2014 found " + std::to_string(found.size()) +
           " files:\n    " + listed + "\n  Use a more specific path.";
}

}  // namespace

std::string canonical(const fs::path& path) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    return orvane_base::lossy_utf8(ec ? path.native() : resolved.native());
}

void collect_named(const fs::path& dir, std::string_view name, size_t depth,
                   const SearchLimits& limits, std::vector<std::string>& out) {
    Search search(limits);
    search.run_into(dir, std::string(name), depth, out);
}

Resolution resolve_attachments(const std::vector<std::string>& raw, const fs::path& cwd,
                               const std::vector<fs::path>& roots, const SearchLimits& limits) {
    // One outcome per entry, filled in entry order once the search has run.
    struct Outcome {
        std::string resolved;
        std::string error;
        std::string searched;  // the wanted name, when the roots decide
    };
    std::vector<Outcome> outcomes;
    Search search(limits);
    for (const std::string& entry_text : raw) {
        const std::string entry(trim(entry_text));
        if (entry.empty()) continue;
        Outcome& out = outcomes.emplace_back();
        // No tilde expansion: "~/x" is a relative entry.
        if (entry.starts_with('/')) {
            if (names_regular_file(entry)) {
                out.resolved = entry;  // as written, not made canonical
            } else {
                out.error = "Attachment not found: " + entry;
            }
            continue;
        }
        const fs::path joined = cwd / entry;
        if (names_regular_file(joined)) {
            out.resolved = send::canonical(joined);
            continue;
        }
        // A miss below the working directory falls back to the last component alone: "docs/a.pdf"
        // is searched for as "a.pdf", whatever directory it turns up in.
        const auto name = last_component(entry);
        if (!name) {
            out.error = "Invalid attachment path: " + entry;
            continue;
        }
        out.searched = *name;
        search.want(*name);
    }
    search.run(roots);

    Resolution result;
    for (Outcome& out : outcomes) {
        if (!out.searched.empty()) {
            // A copy, because two entries may want the same name and each must see the full list.
            std::vector<std::string> found = search.matches(out.searched);
            found.erase(std::unique(found.begin(), found.end()), found.end());
            if (found.empty()) {
                out.error = "Attachment '" + out.searched +
                            "' not found in workspace. Provide an absolute or CWD-relative path.";
            } else if (found.size() == 1) {
                out.resolved = found.front();
            } else {
                out.error = ambiguous(out.searched, found);
            }
        }
        if (!out.error.empty()) {
            result.errors.push_back(std::move(out.error));
        } else {
            result.resolved.push_back(std::move(out.resolved));
        }
    }
    return result;
}

}  // namespace orvane_tools::send
