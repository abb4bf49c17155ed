/*
 * Derives a thread id from a mail payload, looks up the stored summary under it and writes that
 * into the payload. An absent value travels as an empty id, then as nullopt, and ends as false
 * from preload.
 */
#include "preprocess/thread.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "store/records.hpp"

namespace orvane_preprocess::thread {

using orvane_base::text_member;
using orvane_base::trim;

std::string thread_id(const Json& payload) {
    std::string_view first;
    if (const Json* refs = orvane_base::member(payload, "references")) {
        if (refs->is_string()) {
            const auto tokens = orvane_base::split_white_space(refs->get_ref<const std::string&>());
            if (!tokens.empty()) first = tokens.front();
        } else if (refs->is_array() && !refs->empty() && refs->front().is_string()) {
            first = refs->front().get_ref<const std::string&>();
        }
    }
    first = trim(first);
    // Tested after trimming, so references of ["  "] also fall back to "message_id".
    if (first.empty()) first = trim(text_member(payload, "message_id"));
    return std::string(first);
}

std::optional<std::string> read_summary(const std::filesystem::path& base,
                                        std::string_view thread_id) {
    // A payload without a usable id ends here, before the store is asked.
    if (trim(thread_id).empty()) return std::nullopt;
    const auto doc = orvane_store::records::read_summary(base, thread_id);
    if (!doc) return std::nullopt;
    const std::string_view summary = trim(text_member(*doc, "summary"));
    if (summary.empty()) return std::nullopt;
    return std::string(summary);
}

bool preload(Json& payload, const std::filesystem::path& base) {
    // Checked before the lookup, so an array or string payload comes back unchanged.
    if (!payload.is_object()) return false;
    std::optional<std::string> summary = read_summary(base, thread_id(payload));
    if (!summary) return false;
    // The only write, reached last: each false return leaves an earlier summary in place.
    payload["thread_summary"] = std::move(*summary);
    return true;
}

}  // namespace orvane_preprocess::thread
