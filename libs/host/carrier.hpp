#pragma once
// Facts about the agent host that shape the input prepared for an agent.
// Copies are independent: every field is a value.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace orvane_host {

struct HostContext {
    bool personas_supported = false;
    std::vector<std::string> skills;
    std::optional<std::string> toolset;
    std::map<std::string, orvane_base::Json> extra;  // ordered by key

    static HostContext empty() { return {}; }

    // The extra value under `key` when it is a JSON string, else "".
    std::string extra_str(const std::string& key) const;
};

}  // namespace orvane_host
