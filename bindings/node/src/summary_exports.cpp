// The two thread-summary tools: read and write the summary of the thread a
// message belongs to, in the address directory the host names.

#include <filesystem>

#include "base/json.hpp"
#include "convert.hpp"
#include "exports.hpp"
#include "tools/summary.hpp"

namespace orvane_node {

namespace js {

namespace summary = orvane_tools::summary;

Napi::Value tool_email_summary(const Napi::CallbackInfo& info) {
    const std::filesystem::path address_dir = text_arg(info, 0, "address_dir");
    const std::string message_id = text_arg(info, 1, "message_id");
    const auto places = summary::Places::of_address(address_dir);
    return js_text(info.Env(), orvane_base::dump_compact(summary::read(places, message_id)));
}

Napi::Value tool_set_email_summary(const Napi::CallbackInfo& info) {
    const std::filesystem::path address_dir = text_arg(info, 0, "address_dir");
    const std::string message_id = text_arg(info, 1, "message_id");
    const std::string summary_json = text_arg(info, 2, "summary_json");
    const std::string at = text_arg(info, 3, "at");
    // Text that is not JSON is no summary: the writer refuses it as such.
    const orvane_base::Json value = orvane_base::parse_json(summary_json).value_or(nullptr);
    const auto places = summary::Places::of_address(address_dir);
    return js_text(info.Env(),
                   orvane_base::dump_compact(summary::write(places, message_id, value, at)));
}

}  // namespace js

}  // namespace orvane_node
