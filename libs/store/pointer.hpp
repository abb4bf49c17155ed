#pragma once
// The workspace pointer in the agent's profile directory
// (layout::pointer_file): which system id and address the workspace is bound
// to. Always four lines.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/error.hpp"

namespace orvane_store::pointer {

struct Pointer {
    std::string system_id;
    std::string email;

    // "{\n  \"system_id\": <quoted>,\n  \"email\": <quoted>\n}\n".
    std::string render() const;
};

// Any JSON object: its "system_id" and "email" strings ("" when missing or
// not strings). The failure of a file that cannot be read (read_json's), or
// Corrupt for JSON that is not an object.
std::expected<Pointer, StoreError> read(const std::filesystem::path& path);

// private::write_text of render(); returns the path.
std::expected<std::filesystem::path, StoreError> write(const std::filesystem::path& path,
                                                       const Pointer& pointer);

}  // namespace orvane_store::pointer
