/*
 * Derives the paths below a store's root. Each method hands root, or the mail directory made from
 * it, to the layout and snapshot functions, so no path rule is repeated here.
 */
#include "store/store.hpp"

#include <string>

#include "store/layout.hpp"

namespace orvane_store {

namespace fs = std::filesystem;

fs::path Store::ledger_path() const {
    return layout::ledger_file(root);
}

fs::path Store::mail_dir() const {
    return layout::mail_dir(root);
}

fs::path Store::snapshot_dir(std::string_view month) const {
    return layout::month_dir(mail_dir(), month);
}

fs::path Store::snapshot_path(std::string_view month, Direction direction,
                              std::string_view message_id, int slot) const {
    return snapshot::path(mail_dir(), month, direction, message_id, slot);
}

}  // namespace orvane_store
