#pragma once
// The per-agent-system log: one compact JSON record a line in the home's log
// file of the agent system (layout::system_log_file), written by the pull
// link and the address lifecycle alike.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace orvane_store {

// agent_system_id trimmed, each "/", "\" and blank made "_"; "unknown" when
// the trimmed id is empty.
std::string system_log_id(std::string_view agent_system_id);

// layout::system_log_file(home, system_log_id(agent_system_id)); none
// without a home.
std::optional<std::filesystem::path> system_log_path(
    const std::optional<std::filesystem::path>& home, std::string_view agent_system_id);

// Appends the record's compact JSON and a line feed in one write (directory
// and file made with default permissions, no sync). Without a home the line
// goes to standard error after "[orvane-system] "; when the file cannot be
// written, or what stands in its place is no regular file (a FIFO is never
// waited on), the bare line goes there. Reports nothing.
void write_system_log(const std::optional<std::filesystem::path>& home,
                      std::string_view agent_system_id, const orvane_base::Json& record);

}  // namespace orvane_store
