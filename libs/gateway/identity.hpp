#pragma once
// Whom a gateway request is made for: the fields that its signed headers and
// its exchange need, and nothing else. A plain value; every holder keeps its
// own copy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "transport/http.hpp"

namespace orvane_gateway {

// Every field has its default, so a caller names only those it sets.
struct Identity {
    std::string base_url{};         // trimmed of blanks and trailing "/" by the client
    std::string api_key{};          // empty: the request goes unsigned
    std::string identity{};         // the address served, sent as X-Api-Identity
    std::string anchor{};           // the anchor claim when the bindings give none
    std::string agent_system_id{};  // sent as X-Agent-System-Id; selects the claim's bindings
    // The agent home whose bindings make the anchor claim; none: the anchor
    // alone. The claim is read at every request, so it lives here and not
    // in a text computed once by the caller.
    std::optional<std::filesystem::path> home{};
    uint64_t timeout_ms = 0;  // every exchange; 0 means 30,000

    // The client settings of every exchange: the base URL trimmed, the time-out.
    orvane_transport::http::HttpConfig http() const {
        return orvane_transport::http::HttpConfig::make(base_url).with_timeout_ms(timeout_ms);
    }
};

}  // namespace orvane_gateway
