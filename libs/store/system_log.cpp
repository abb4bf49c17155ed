#include "store/system_log.hpp"

#include <cstdio>
#include <system_error>

#include "base/text.hpp"
#include "store/append.hpp"
#include "store/layout.hpp"

namespace orvane_store {

namespace {

void to_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string system_log_id(std::string_view agent_system_id) {
    std::string id(orvane_base::trim(agent_system_id));
    if (id.empty()) return "unknown";
    for (char& c : id)
        if (c == '/' || c == '\\' || c == ' ') c = '_';
    return id;
}

std::optional<std::filesystem::path> system_log_path(
    const std::optional<std::filesystem::path>& home, std::string_view agent_system_id) {
    if (!home) return std::nullopt;
    return layout::system_log_file(*home, system_log_id(agent_system_id));
}

void write_system_log(const std::optional<std::filesystem::path>& home,
                      std::string_view agent_system_id, const orvane_base::Json& record) {
    const std::string line = orvane_base::dump_compact(record) + "\n";
    const auto path = system_log_path(home, agent_system_id);
    if (!path) {
        to_stderr("[orvane-system] " + line);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // Appended as the store appends its ledger, so that a FIFO or another
    // special file in the log's place is refused at once instead of hanging
    // the caller; the file keeps default permissions and is not synced.
    if (ec || !append_regular(*path, line, 0666, false)) to_stderr(line);
}

}  // namespace orvane_store
