#include "pull/system_log.hpp"

#include <cstdio>
#include <system_error>

#include "base/text.hpp"
#include "store/store.hpp"

namespace orvane_pull::service {

namespace {

void to_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string log_id(const ServiceConfig& config) {
    std::string id(orvane_base::trim(config.agent_system_id));
    if (id.empty()) return "unknown";
    for (char& c : id)
        if (c == '/' || c == '\\' || c == ' ') c = '_';
    return id;
}

std::optional<std::filesystem::path> system_log_path(const ServiceConfig& config) {
    if (!config.home) return std::nullopt;
    return *config.home / "logs" / ("orvane-" + log_id(config) + ".log");
}

void write_system_log(const ServiceConfig& config, const orvane_base::Json& record) {
    const std::string line = orvane_base::dump_compact(record) + "\n";
    const auto path = system_log_path(config);
    if (!path) {
        to_stderr("[orvane-system] " + line);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // Appended as the store appends its ledger, so that a FIFO or another
    // special file in the log's place is refused at once instead of hanging
    // the caller; the file keeps default permissions and is not synced.
    if (ec || orvane_store::append_regular(*path, line, 0666, false) != 0) to_stderr(line);
}

}  // namespace orvane_pull::service
