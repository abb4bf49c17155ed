#include "tools/calibrator.hpp"

namespace orvane_tools::calibrator {

bool may_call(bool configured, std::string_view api_key) {
    return configured && !api_key.empty();
}

Json not_activated() {
    Json out = Json::object();
    out["success"] = false;
    out["error"] = "not activated";
    return out;
}

std::string welcome_body() {
    return R"({"to":[]})";
}

Json field(const Json& response, std::string_view key) {
    const Json* value = orvane_base::member(response, key);
    return value ? *value : Json("");
}

Json envelope(int64_t status, const Json& response) {
    Json out = Json::object();
    if (status >= 200 && status <= 299) {
        out["success"] = true;
        out["email_id"] = field(response, "email_id");
        out["message_id"] = field(response, "message_id");
        const Json* cc = orvane_base::member(response, "cc");
        out["cc"] = cc ? *cc : Json::array();
        return out;
    }
    out["success"] = false;
    const std::string* error = orvane_base::string_member(response, "error");
    out["error"] = error && !error->empty()
                       ? *error
                       : "welcome request failed (status " + std::to_string(status) + ")";
    return out;
}

}  // namespace orvane_tools::calibrator
