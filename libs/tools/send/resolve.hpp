#pragma once
// The attachment resolver: the agent's attachment entries turned into file
// paths before anything is uploaded. An entry is an absolute path, a path
// relative to the working directory, or a bare name searched for in the
// workspace's roots (bounded in depth and matches, tool and build directories
// skipped). It reads only directory listings and file metadata.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_tools::send {

struct SearchLimits {
    size_t max_depth = 5;
    size_t max_matches = 50;
};

struct Resolution {
    std::vector<std::string> resolved;  // in entry order
    std::vector<std::string> errors;    // in entry order; the agent reads them
};

// Every entry checked, every error collected. Blank entries are skipped.
Resolution resolve_attachments(const std::vector<std::string>& raw,
                               const std::filesystem::path& cwd,
                               const std::vector<std::filesystem::path>& roots,
                               const SearchLimits& limits = {});

// Appends to `out` the canonical paths of the regular files named exactly
// `name` in `dir` (read at `depth`) and below, in sorted order, depth first,
// until `out` holds max_matches or max_depth is passed. Unreadable
// directories and names that are not UTF-8 are passed over.
void collect_named(const std::filesystem::path& dir, std::string_view name, size_t depth,
                   const SearchLimits& limits, std::vector<std::string>& out);

// The path absolute with every link resolved (unchanged when that fails), as
// text with ill-formed UTF-8 shown as U+FFFD.
std::string canonical(const std::filesystem::path& path);

}  // namespace orvane_tools::send
