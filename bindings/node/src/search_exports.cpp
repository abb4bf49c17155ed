// Exports over the mail index and mail search.

#include "convert.hpp"
#include "exports.hpp"
#include "store/search/search.hpp"

namespace orvane_node {

namespace js {

Napi::Value search_index_row(const Napi::CallbackInfo& info) {
    const std::string mail_dir = text_arg(info, 0, "mail_dir");
    const std::string row_json = text_arg(info, 1, "row_json");
    // A failed write to the index throws with the store's text; a success gives the count,
    // converted to double because that is what a JavaScript number holds.
    auto count = orvane_store::search::index_row_json(mail_dir, row_json);
    if (!count) throw_failure(info.Env(), count.error().display());
    return Napi::Number::New(info.Env(), static_cast<double>(*count));
}

Napi::Value search_mail_json(const Napi::CallbackInfo& info) {
    const std::string mail_dir = text_arg(info, 0, "mail_dir");
    const std::string options_json = text_arg(info, 1, "options_json");
    // No error branch here, unlike the row export: whatever text the search returns is handed on
    // as the result.
    return js_text(info.Env(), orvane_store::search::search_json(mail_dir, options_json));
}

}  // namespace js

}  // namespace orvane_node
