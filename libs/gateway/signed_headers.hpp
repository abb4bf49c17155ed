#pragma once
// The headers of every gateway request made for an address: the v1 signature
// over exactly what is sent, and the anchor claim of the agent system's
// bindings under the home, read afresh on every call (nothing is cached, so a
// binding written by another process counts at the next request).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/identity.hpp"
#include "transport/http.hpp"

namespace orvane_gateway {

using orvane_transport::http::Headers;

// Milliseconds since the epoch; 0 for a clock before it, the largest value
// when it does not fit.
uint64_t wall_clock_ms();

// The X-Orvane-Anchor value. With a home and a non-blank agent_system_id:
// every binding under home/systems/*/* whose trimmed "agent_system_id" equals
// the trimmed one of `who` and whose email and "workspace_path" are not blank
// gives (email, workspace path); the pairs, stably sorted by email, make the
// anchor header. Otherwise, or when no pair qualifies, the anchor of `who` as
// it stands, none when it is empty. Never fails: what cannot be read or
// parsed is passed over.
std::optional<std::string> resolved_claim(const Identity& who);

// In this order, each under its condition: Accept "application/json";
// X-Api-Identity (key and identity not empty); X-Api-Timestamp and
// X-Api-Signature (key not empty; signed over method, path as sent, body and
// the wall clock); X-Orvane-Anchor (a claim); X-Agent-System-Id (not empty).
// Callers pass the method, path and body the request then carries.
Headers signed_headers(const Identity& who, std::string_view method, std::string_view path,
                       std::string_view body);

}  // namespace orvane_gateway
