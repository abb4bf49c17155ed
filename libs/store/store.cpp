#include "store/store.hpp"

#include <string>

namespace orvane_store {

namespace fs = std::filesystem;

fs::path Store::snapshot_dir(std::string_view month) const {
    return mail_dir() / fs::path(std::string(month));
}

fs::path Store::snapshot_path(std::string_view month, Direction direction,
                              std::string_view message_id, int slot) const {
    return snapshot_dir(month) / snapshot::file_name(direction, message_id, slot);
}

}  // namespace orvane_store
