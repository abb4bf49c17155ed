#pragma once
// The container of the address ledger (layout::ledger_file): one compact JSON
// value a line, appended. The ledger is never read, truncated or rotated.

#include <expected>
#include <filesystem>
#include <string_view>

#include "store/error.hpp"

namespace orvane_store::ledger {

// Appends `bytes` (open for appending, created 0600 when missing, an existing
// file's mode kept), then syncs the file's data, and the directory too when
// this append made the file. Anything but a regular file at the path is
// refused at once (EINVAL; ENXIO for a FIFO). The failure is Io naming the path.
std::expected<void, StoreError> append_private(const std::filesystem::path& path,
                                               std::string_view bytes);

}  // namespace orvane_store::ledger
