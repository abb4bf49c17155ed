#pragma once
// The record of one send request, as the boundary fills it from the host's
// arguments. The send itself and the outbound record read it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace orvane_tools::send {

using orvane_base::Json;

// One send request, borrowed for the duration of the call.
struct Send {
    // Both refused when blank (empty or White_Space only), before any request.
    std::filesystem::path mail_dir;     // snapshots, copies, index, summaries
    std::filesystem::path binding_dir;  // the address directory: meta/, aliases
    bool configured = false;
    bool has_api_key = false;
    std::string base_email;
    std::string domain;  // of generated Message-IDs; empty: the default
    std::optional<std::string> persona;
    bool persona_approved = false;
    std::string agent_header;  // X-ORVane-Agent; empty: none
    std::optional<std::string> reply_to;
    Json to;
    Json cc;
    std::string subject;
    std::string body;
    std::vector<std::string> attachments;  // entries as the agent gave them
    // Why the host's attachment list did not read (attachment_list); set, the
    // send is refused before any request, since the agent named files.
    std::optional<std::string> unreadable_attachments;
    std::vector<std::filesystem::path> roots;
    std::filesystem::path cwd;
    bool save_snapshots = false;
    std::string now;  // the host's time text
    std::function<void(uint64_t seconds)> sleep;
};

}  // namespace orvane_tools::send
