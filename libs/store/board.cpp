/*
 * Looks up and updates board credentials by reading the whole JSON object, changing it in memory
 * and writing it all back. Both token() and upsert() start from read(), whose result is an object
 * even when the file is unusable.
 */
#include "store/board.hpp"

#include "store/bounded_read.hpp"
#include "store/private_write.hpp"

namespace orvane_store::board {

namespace fs = std::filesystem;
using orvane_base::Json;

Json read(const fs::path& path) {
    auto value = read_json(path, kSmallFileMax);
    if (!value || !value->is_object()) return Json::object();
    return std::move(*value);
}

std::optional<std::string> token(const fs::path& path, std::string_view board_id) {
    const Json all = read(path);
    const auto entry = all.find(board_id);
    if (entry == all.end()) return std::nullopt;
    const std::string* text = orvane_base::string_member(*entry, "token");
    if (!text) return std::nullopt;
    return *text;
}

std::expected<fs::path, StoreError> upsert(const fs::path& path, std::string_view board_id,
                                           std::string_view gateway_url, std::string_view token) {
    Json all = read(path);
    const std::string key(board_id);
    Json entry = Json::object();
    // An existing entry is copied first so that its other keys survive: {"note":1} gains
    // "gateway_url" and "token" after "note". An entry that is not an object is replaced by a
    // fresh one.
    if (const auto it = all.find(key); it != all.end() && it->is_object()) entry = *it;
    entry["gateway_url"] = std::string(gateway_url);
    entry["token"] = std::string(token);
    all[key] = std::move(entry);
    return privately::write_text(path, orvane_base::dump_pretty(all) + "\n");
}

}  // namespace orvane_store::board
