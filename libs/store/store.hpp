#pragma once
// The handle on one address directory and the paths below it. The store's
// files are written by store/private_write.hpp, read back by
// store/bounded_read.hpp and named within the file system's limit by
// store/names.hpp.
//
// Every store directory gets mode 0700 and every store file mode 0600. The
// store keeps no state in memory apart from the counter of temporary names.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "store/error.hpp"
#include "store/snapshot.hpp"

namespace orvane_store {

namespace alias {
struct AliasIndex;
}
namespace thread_ledger {
struct ThreadEdge;
struct SessionChoice;
}  // namespace thread_ledger

// Handle on one address directory (layout::address_dir). It holds nothing
// open; every operation opens and closes its own files.
struct Store {
    std::filesystem::path root;

    // The path becomes the root unchanged and unchecked.
    static Store at(std::filesystem::path root) { return Store{std::move(root)}; }

    std::filesystem::path address_dir() const { return root; }
    // The layout's names below the root (store/layout.hpp).
    std::filesystem::path ledger_path() const;
    std::filesystem::path mail_dir() const;
    // mail/<month>; the month is used as given.
    std::filesystem::path snapshot_dir(std::string_view month) const;
    // mail/<month>/<"in"|"out">-<snapshot_name(id)>.json, the id part shortened by
    // fit_component when the name would pass the name limit; in a later slot
    // the id part is tagged (slot_component).
    std::filesystem::path snapshot_path(std::string_view month, Direction direction,
                                        std::string_view message_id, int slot = 0) const;

    // Appends `entry` as one compact JSON line to the ledger (created 0600,
    // its directory synced when this append made it), with a data sync,
    // creating the address directory privately first.
    std::expected<void, StoreError> append_ledger(const orvane_base::Json& entry) const;

    // Outbound aliases (store/alias.hpp).
    std::filesystem::path alias_path() const;
    alias::AliasIndex load_aliases() const;
    std::expected<bool, StoreError> record_alias(std::string_view message_id,
                                                 std::string_view root) const;

    // Thread edges and session resolution (store/thread_ledger.hpp).
    std::filesystem::path thread_edge_path(std::string_view root) const;
    std::optional<thread_ledger::ThreadEdge> read_thread_edge(std::string_view root) const;
    std::expected<void, StoreError> write_thread_edge(const thread_ledger::ThreadEdge& edge) const;
    thread_ledger::SessionChoice resolve_thread(
        std::string_view root, std::string_view current_anchor,
        const std::function<std::string()>& fresh_session) const;
};

}  // namespace orvane_store
