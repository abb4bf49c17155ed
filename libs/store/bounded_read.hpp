#pragma once
// How the store reads its own files back: whole, from regular files only,
// and within a bound, so that a planted or broken file neither fills memory
// nor blocks a call.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "store/error.hpp"

namespace orvane_store {

// The largest small store file (binding, pointer, board credentials,
// aliases, metadata, thread edge) read; a larger one counts as unreadable.
inline constexpr std::size_t kSmallFileMax = 16 * 1024 * 1024;
inline constexpr std::size_t kNoSizeLimit = SIZE_MAX;

// Reads a whole regular file of at most `max_bytes`; the failure is Io naming
// the path, with the error number. Whatever else stands at the path fails at
// once without being read or waited on: a directory with EISDIR, a FIFO,
// device or socket with EINVAL (ENXIO for a socket), a larger file with EFBIG.
std::expected<std::string, StoreError> read_whole(const std::filesystem::path& path,
                                                  std::size_t max_bytes = kNoSizeLimit);

// The JSON value of a whole file: read_whole's failure, or Corrupt naming the
// path with the reader's message when the file is not JSON.
std::expected<orvane_base::Json, StoreError> read_json(const std::filesystem::path& path,
                                                       std::size_t max_bytes = kNoSizeLimit);

}  // namespace orvane_store
