#pragma once
// The records one call of the address tool carries: what the agent asked
// for, the facts of its host, and what the call gives back. The lifecycle,
// the activation and the binding operations share them.

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace orvane_tools::address {

// What the agent asked for, as the host passed it (trimmed here).
struct Request {
    std::string action;
    std::string email;
    std::string code;
    std::string gateway_url;
};

// Facts about the host of the call.
struct Host {
    std::filesystem::path home;
    std::string profile_dir;    // where the workspace pointer lies
    std::string address_model;  // exactly "single": one active address at most
    std::string agent_system_id;
    std::string workspace_path;
    std::string env_gateway_url;  // used when the request names no gateway
    std::string now;              // the host's time text
};

struct Outcome {
    orvane_base::Json value;                 // the reply for the agent
    std::optional<orvane_base::Json> added;  // a binding that became active
    std::optional<orvane_base::Json> removed;
    // A binding the gateway issued but that could not be stored: the only
    // copy of a redeemed key, for the host to keep.
    std::optional<orvane_base::Json> unsaved;
};

}  // namespace orvane_tools::address
