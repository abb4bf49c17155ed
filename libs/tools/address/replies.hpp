#pragma once
// The address tool's replies: one JSON object each, whose key order is part
// of the reply. They read no file; a false `success` and the reason word
// carry a failure to the agent. The notes tell the agent what did and did not
// happen (no gateway call, no code consumed, the key untouched).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace orvane_tools::address {

using orvane_base::Json;

// The facts of one unbind.
struct UnbindFacts {
    bool success = false;
    std::string reason;
    std::string path;
    std::string archived;
    std::optional<std::string> detail;
    bool pointer_cleared = false;
    std::string pointer_path;  // "" when the pointer was not looked at
};

// A bind that found a binding with a key: nothing called, the code unused.
Json already_bound(std::string_view email, std::string_view system_id, std::string_view path,
                   bool pointer_written, std::string_view pointer_path);
// A code-less bind that brought an archived binding back.
Json restored(std::string_view email, std::string_view system_id, std::string_view path,
              bool pointer_written, std::string_view pointer_path);
// reason "" becomes "restore-failed".
Json restore_failed(std::string_view email, std::string_view reason, std::string_view path);
Json restore_email_mismatch(std::string_view email, std::string_view path);
// The note only for success with "paused" / "resumed".
Json paused(std::string_view email, bool success, std::string_view reason, std::string_view path);
Json resumed(std::string_view email, bool success, std::string_view reason, std::string_view path);
// The pointer keys and the note only for success with "archived".
Json unbound(std::string_view email, const UnbindFacts& facts);

// The gateway did not redeem the code: error_code and hint by status,
// retryable only when no answer came (status 0).
Json activation_failure(int64_t status, std::string_view error);
// The HTTP client refused the request before sending it: nothing reached the
// gateway, and trying again cannot help until the URL is mended.
Json activation_not_sent(std::string_view error);
// The gateway redeemed the code but the binding could not be stored.
Json persist_failed(std::string_view error, std::string_view email);

}  // namespace orvane_tools::address
