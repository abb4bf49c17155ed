#pragma once
// The configuration of one pull service, read from the host's JSON text. A
// configuration is a plain value: every holder (the router, the sources, the
// link through its gateway identity) keeps a copy of its own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/identity.hpp"
#include "host/carrier.hpp"
#include "pull/error.hpp"
#include "pull/link/pull_machine.hpp"
#include "pull/link/pull_run.hpp"

namespace orvane_pull::service {

using link::kDefaultPingTimeoutMs;
using link::Mode;
using orvane_host::HostContext;

inline constexpr uint32_t kDefaultLimit = 20;
inline constexpr uint64_t kDefaultIntervalMs = 30'000;
inline constexpr uint64_t kDefaultTimeoutMs = 65'000;

struct ServiceConfig {
    std::string base_url;
    std::string api_key;             // empty: requests go unsigned
    std::string identity;            // the address served; sent as X-Api-Identity
    std::string anchor;              // the anchor claim when the bindings give none
    std::string agent_system_id;     // sent as X-Agent-System-Id; selects bindings for the claim
    uint32_t limit = kDefaultLimit;  // most deliveries asked for per poll
    uint64_t interval_ms = kDefaultIntervalMs;  // poll interval
    Mode mode = Mode::Auto;
    uint64_t timeout_ms = kDefaultTimeoutMs;           // every gateway request
    uint64_t ping_timeout_ms = kDefaultPingTimeoutMs;  // longest silence of the stream
    std::optional<std::filesystem::path> home;         // none: the service keeps no store
    std::string system_id;    // system directory of the address under home/systems
    std::string system_name;  // the agent system's name, for preparing mail
    HostContext host_context;
    std::optional<std::string> month;  // fixed month of inbound recording; none: the current one

    // The two texts unchanged, every other field at its default.
    static ServiceConfig make(std::string base_url, std::string api_key);
    // An independent copy of every field.
    ServiceConfig clone() const { return *this; }
    // Whom the service's gateway requests are made for: the base URL, the
    // key, identity, anchor, agent-system id, home and time-out as they stand.
    orvane_gateway::Identity gateway() const;
};

// Every key optional: absent or of another JSON type keeps the default, texts
// are taken untrimmed, a value that is not an object gives all defaults. Fails
// only on text that is not JSON: Input, with the JSON reader's own description.
//   strings   base_url api_key identity anchor agent_system_id system_id system_name
//   integers  limit (0..2^32-1) interval_ms timeout_ms ping_timeout_ms (0..2^64-1);
//             a negative number, a fraction or an exponent keeps the default
//   mode      exactly "stream" or "sse": Stream; exactly "poll": Poll; else Auto
//   home, month  non-empty strings
//   host      object: personas_supported (bool), toolset (string), skills (the
//             string elements of an array), soul (string, kept as an extra value)
std::expected<ServiceConfig, PullError> config_from_json(std::string_view text);

}  // namespace orvane_pull::service
