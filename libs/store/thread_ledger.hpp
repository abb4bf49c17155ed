#pragma once
// Thread edges: which host session handles a thread root, and under which
// anchor. One file per root at layout::thread_edge_file(sha256_hex(root)),
// written atomically and privately. Session resolution reads them.

#include <optional>
#include <string>
#include <string_view>

namespace orvane_store::thread_ledger {

// 64 lower-case hex digits of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

struct ThreadEdge {
    std::string root;
    std::string anchor;
    std::string workspace_path;
    std::string session_id;
    std::string updated_at;

    // The five keys in field order, pretty, no final line feed.
    std::string render() const;
    // The object (missing keys empty, others ignored) or an array of up to
    // five strings in field order; a repeated key, a non-string value or text
    // that is not JSON gives none.
    static std::optional<ThreadEdge> parse(std::string_view bytes);
};

enum class ThreadResolution { New, Followup, AnchorMoved };

struct SessionChoice {
    ThreadResolution resolution;
    std::string session_id;
    std::optional<std::string> moved_from;  // the stored anchor, for AnchorMoved only
};

}  // namespace orvane_store::thread_ledger
