#pragma once
// Board credentials of one address (layout::board_creds_file), a JSON object
// keyed by board id, each entry holding at least "gateway_url" and "token".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "store/error.hpp"

namespace orvane_store::board {

// The whole object; empty when the file is missing, unreadable, not JSON or
// not an object. Never fails.
orvane_base::Json read(const std::filesystem::path& path);

// The board's "token" when it is a string.
std::optional<std::string> token(const std::filesystem::path& path, std::string_view board_id);

// Sets "gateway_url" then "token" in the board's entry (other keys and the
// board's place kept; a new board goes last) and rewrites the file privately
// as pretty JSON plus a line feed. Returns the path. Not safe to run twice
// at once on one file: its callers run on the host's JavaScript thread.
std::expected<std::filesystem::path, StoreError> upsert(const std::filesystem::path& path,
                                                        std::string_view board_id,
                                                        std::string_view gateway_url,
                                                        std::string_view token);

}  // namespace orvane_store::board
