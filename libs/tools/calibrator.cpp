/*
 * Decides whether the welcome request may go out, supplies its fixed body and turns the gateway's
 * status and answer into a reply whose keys do not depend on which members the answer held.
 */
#include "tools/calibrator.hpp"

#include "tools/reply.hpp"

namespace orvane_tools::calibrator {

bool may_call(bool configured, std::string_view api_key) {
    return configured && !api_key.empty();
}

Json not_activated() {
    return reply::failure("not activated");
}

std::string welcome_body() {
    return R"({"to":[]})";
}

Json field(const Json& response, std::string_view key) {
    const Json* value = orvane_base::member(response, key);
    return value ? *value : Json("");
}

Json envelope(int64_t status, const Json& response) {
    // The status alone decides: an "error" member in a 2xx answer is not looked at.
    if (status >= 200 && status <= 299) {
        Json out = reply::success();
        out["email_id"] = field(response, "email_id");
        out["message_id"] = field(response, "message_id");
        const Json* cc = orvane_base::member(response, "cc");
        // A missing cc becomes an empty list, whereas a missing id becomes an empty text through
        // field.
        out["cc"] = cc ? *cc : Json::array();
        return out;
    }
    const std::string_view error = orvane_base::text_member(response, "error");
    return reply::failure(error.empty()
                              ? "welcome request failed (status " + std::to_string(status) + ")"
                              : std::string(error));
}

}  // namespace orvane_tools::calibrator
