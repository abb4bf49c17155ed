#pragma once
// The agent's replies, made one way by every tool: a JSON object whose first
// key is "success", its other keys following in the order the tool adds
// them. That order is part of each reply, so a tool starts from one of these
// and appends.

#include <string_view>

#include "base/json.hpp"

namespace orvane_tools::reply {

using orvane_base::Json;

// {"success": true}
Json success();
// {"success": success}, for a reply whose outcome a result carries.
Json outcome(bool success);
// {"success": false, "error": error}
Json failure(std::string_view error);
// {"success": false, "error_code": code}: a request refused by a code the
// agent acts on.
Json refusal(std::string_view code);
// {"success": success, "action": action, "reason": reason}: the address
// tool's replies say what was asked and what came of it.
Json for_action(bool success, std::string_view action, std::string_view reason);

}  // namespace orvane_tools::reply
