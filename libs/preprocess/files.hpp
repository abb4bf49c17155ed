#pragma once
// The one place where preprocessing touches the file system: reading a whole
// file. Preprocessing never fails, so a file that cannot be read is absent.

#include <filesystem>
#include <optional>
#include <string>

namespace orvane_preprocess {

// The bytes of a regular file; none when it is missing, unreadable or not a
// regular file (a FIFO or device would otherwise block or never end).
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace orvane_preprocess
