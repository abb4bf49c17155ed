#include "store/ledger.hpp"

#include "base/json.hpp"
#include "store/append.hpp"
#include "store/private_write.hpp"
#include "store/store.hpp"

namespace orvane_store {

namespace fs = std::filesystem;

std::expected<void, StoreError> Store::append_ledger(const orvane_base::Json& entry) const {
    if (auto made = create_private_dirs(root); !made) return made;
    // dump_compact cannot fail: ill-formed UTF-8 is written as U+FFFD.
    const std::string line = orvane_base::dump_compact(entry) + "\n";
    return ledger::append_private(ledger_path(), line);
}

namespace ledger {

std::expected<void, StoreError> append_private(const fs::path& path, std::string_view bytes) {
    // Each line is on disk before the caller goes on: the ledger is the record
    // of what was delivered and acknowledged.
    return append_regular(path, bytes, 0600, true);
}

}  // namespace ledger

}  // namespace orvane_store
