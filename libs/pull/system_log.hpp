#pragma once
// The per-agent-system log: one compact JSON record a line in
// home/logs/orvane-<log id>.log, shared with the address lifecycle's records.

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "pull/config.hpp"

namespace orvane_pull::service {

// agent_system_id trimmed, each "/", "\" and blank made "_"; "unknown" when
// the trimmed id is empty.
std::string log_id(const ServiceConfig& config);

// home/"logs"/"orvane-" log id ".log"; none without a home.
std::optional<std::filesystem::path> system_log_path(const ServiceConfig& config);

// Appends the record's compact JSON and a line feed in one write (directory
// and file made with default permissions, no sync). Without a home the line
// goes to standard error after "[orvane-system] "; when the file cannot be
// written, or what stands in its place is no regular file (a FIFO is never
// waited on), the bare line goes there. Reports nothing.
void write_system_log(const ServiceConfig& config, const orvane_base::Json& record);

}  // namespace orvane_pull::service
