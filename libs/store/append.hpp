#pragma once
// Appending to a file the store keeps line by line (the address ledger, the
// per-agent-system log) without ever waiting on what stands in its place.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "store/error.hpp"

namespace orvane_store {

// Appends `bytes` to the regular file `path`, never waiting on what stands
// there: opened without blocking, anything but a regular file is refused
// (EISDIR; EINVAL; ENXIO for a FIFO without a reader). A missing file is
// created with `create_mode` (umask applying), an existing one keeps its
// mode. With `durable` the data is synced, and the directory too when this
// append made the file. The failure is Io naming the path, whichever step
// failed.
std::expected<void, StoreError> append_regular(const std::filesystem::path& path,
                                               std::string_view bytes, mode_t create_mode,
                                               bool durable);

}  // namespace orvane_store
