/*
 * Stores one JSON edge per thread root and decides from it which session a message belongs to. A
 * root id is hashed into a path; reading goes from that path through ThreadEdge::parse, writing
 * through render, and both meet at the same file because both use thread_edge_path. resolve_thread
 * builds on the read side only and writes nothing, so its caller must store the edge for a fresh
 * session to be found next time. A missing file and an unusable one look the same to it.
 */
#include "store/thread_ledger.hpp"

#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"
#include "store/private_write.hpp"
#include "store/store.hpp"

namespace orvane_store {

namespace fs = std::filesystem;
using orvane_base::Json;

namespace thread_ledger {

namespace {

// The stored keys, in the order of the fields they fill.
constexpr const char* kKeys[] = {"root", "anchor", "workspace_path", "session_id", "updated_at"};

// Index i matches kKeys[i], so the two lists must keep the same order and length; the array form
// of a record depends on that order too. There is no range check: i must stay below the number of
// keys. The pointer leads into the caller's edge.
std::string* field(ThreadEdge& edge, size_t i) {
    std::string* fields[] = {&edge.root, &edge.anchor, &edge.workspace_path, &edge.session_id,
                             &edge.updated_at};
    return fields[i];
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    return orvane_base::sha256_hex(bytes);
}

std::string ThreadEdge::render() const {
    Json out = Json::object();
    out["root"] = root;
    out["anchor"] = anchor;
    out["workspace_path"] = workspace_path;
    out["session_id"] = session_id;
    out["updated_at"] = updated_at;
    return orvane_base::dump_pretty(out);
}

std::optional<ThreadEdge> ThreadEdge::parse(std::string_view bytes) {
    // Repeated keys are refused because two anchors in one object would leave it open which one
    // binds the thread.
    const auto value = orvane_base::parse_json(bytes, orvane_base::DuplicateKeys::refuse);
    if (!value) return std::nullopt;
    ThreadEdge edge;
    if (value->is_object()) {
        for (size_t i = 0; i < std::size(kKeys); ++i) {
            const auto it = value->find(kKeys[i]);
            // A missing key leaves its field empty, but a key that is present with null or a
            // number rejects the whole record.
            if (it == value->end()) continue;
            if (!it->is_string()) return std::nullopt;
            *field(edge, i) = it->get<std::string>();
        }
        return edge;
    }
    // A short array fills the leading fields: ["r", "A"] sets root and anchor and leaves the other
    // three empty. Six elements fail the size test and give none.
    if (value->is_array() && value->size() <= std::size(kKeys)) {
        for (size_t i = 0; i < value->size(); ++i) {
            if (!(*value)[i].is_string()) return std::nullopt;
            *field(edge, i) = (*value)[i].get<std::string>();
        }
        return edge;
    }
    return std::nullopt;
}

}  // namespace thread_ledger

// The id is hashed exactly as passed, so callers must use the same spelling for writing and
// reading.
fs::path Store::thread_edge_path(std::string_view root_id) const {
    return layout::thread_edge_file(root, thread_ledger::sha256_hex(root_id));
}

std::optional<thread_ledger::ThreadEdge> Store::read_thread_edge(std::string_view root_id) const {
    const auto bytes = read_whole(thread_edge_path(root_id), kSmallFileMax);
    if (!bytes) return std::nullopt;
    auto edge = thread_ledger::ThreadEdge::parse(*bytes);
    // A record naming neither root, anchor nor session binds nothing.
    if (!edge || (edge->session_id.empty() && edge->anchor.empty() && edge->root.empty())) {
        return std::nullopt;
    }
    return edge;
}

std::expected<void, StoreError> Store::write_thread_edge(
    const thread_ledger::ThreadEdge& edge) const {
    // Written through a temporary sibling like every store file: a crash
    // mid-write must not leave a truncated edge, which would read as none and
    // open a new session for a thread that has one.
    auto written = privately::write_text(thread_edge_path(edge.root), edge.render());
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

// fresh_session runs at most once, and only when the stored session is not kept.
thread_ledger::SessionChoice Store::resolve_thread(
    std::string_view root_id, std::string_view current_anchor,
    const std::function<std::string()>& fresh_session) const {
    using thread_ledger::ThreadResolution;
    const std::string_view current = orvane_base::trim(current_anchor);
    const auto edge = read_thread_edge(root_id);
    if (!edge) return {ThreadResolution::New, fresh_session(), std::nullopt};
    const std::string_view stored = orvane_base::trim(edge->anchor);
    // A move needs two non-blank anchors that differ after trimming, letter case included: " A "
    // against "A" follows up, "a" against "A" moves. A blank on either side says nothing about a
    // move, so the session is kept.
    if (!stored.empty() && !current.empty() && stored != current) {
        // The old anchor is returned as stored, blanks included, not in the trimmed form used for
        // the comparison.
        return {ThreadResolution::AnchorMoved, fresh_session(), edge->anchor};
    }
    // The stored session may be empty when the record held only a root or an anchor; it is passed
    // on as it is.
    return {ThreadResolution::Followup, edge->session_id, std::nullopt};
}

}  // namespace orvane_store
