#pragma once
// The role calibrator: whether the welcome request may be made, its body, and
// the reply made of the gateway's answer. The boundary posts the body to
// "/api/v1/system/welcome"; nothing here calls anything or retries.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace orvane_tools::calibrator {

using orvane_base::Json;

inline constexpr std::string_view kWelcomePath = "/api/v1/system/welcome";

// Only a configured profile with an API key may call.
bool may_call(bool configured, std::string_view api_key);
// {"success":false,"error":"not activated"}
Json not_activated();
// {"to":[]}
std::string welcome_body();
// The member of any type, or "" when missing.
Json field(const Json& response, std::string_view key);
// 2xx: success with email_id, message_id and cc; otherwise the answer's
// non-empty "error" or "welcome request failed (status N)".
Json envelope(int64_t status, const Json& response);

}  // namespace orvane_tools::calibrator
