#include "pull/system_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/text.hpp"

namespace orvane_pull::service {

namespace {

void to_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The whole line in one write, so that lines of concurrent writers to the
// append-only file never interleave; a short write counts as a failure.
bool append_line(const std::filesystem::path& path, std::string_view line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ssize_t written;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    ::close(fd);
    return written == static_cast<ssize_t>(line.size());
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
    if (ec || !append_line(*path, line)) to_stderr(line);
}

}  // namespace orvane_pull::service
