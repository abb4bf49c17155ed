/*
 * Starts each reply with "success" by going through outcome before adding any other key, so the
 * members that callers append afterwards always follow it in the order they are assigned.
 */
#include "tools/reply.hpp"

namespace orvane_tools::reply {

Json success() {
    return outcome(true);
}

Json outcome(bool success) {
    Json out = Json::object();
    out["success"] = success;
    return out;
}

Json failure(std::string_view error) {
    Json out = outcome(false);
    out["error"] = error;
    return out;
}

Json refusal(std::string_view code) {
    Json out = outcome(false);
    out["error_code"] = code;
    return out;
}

Json for_action(bool success, std::string_view action, std::string_view reason) {
    Json out = outcome(success);
    out["action"] = action;
    out["reason"] = reason;
    return out;
}

}  // namespace orvane_tools::reply
