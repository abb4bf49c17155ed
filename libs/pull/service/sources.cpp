/*
 * Turns attachment ids and address lists into gateway GETs and sorts the answers into a value, an
 * empty result or a PullError. Both HTTP classes build a path first and send nothing when there is
 * none. They differ on the status: attachments accept 2xx only, while profiles hand the status on
 * to the contacts parser.
 */
#include "pull/service/sources.hpp"

#include "base/json.hpp"
#include "base/percent.hpp"
#include "base/text.hpp"
#include "gateway/call.hpp"

namespace orvane_pull::service {

namespace {

constexpr std::string_view kAttachmentsPrefix = "/api/v1/attachments/";

}  // namespace

std::optional<std::string> attachment_path(std::string_view id) {
    // Percent-encoding leaves dots alone, so these two ids would come out unchanged as dot
    // segments. An id such as "a/b" needs no check, because its slash becomes %2F.
    if (id == "." || id == "..") return std::nullopt;
    return std::string(kAttachmentsPrefix) + orvane_base::percent_encode(id, "-._~");
}

std::expected<std::string, PullError> HttpAttachments::fetch(std::string_view id) const {
    const auto path = attachment_path(id);
    if (!path) return std::unexpected(PullError::input("attachment id is not a path segment"));
    // One signed GET without a body; any status is an answer.
    auto answer = orvane_gateway::request_bytes(gateway_, "GET", *path, std::nullopt);
    if (!answer) return std::unexpected(PullError::gateway(std::move(answer.error())));
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(PullError::gateway("HTTP " + std::to_string(answer->status)));
    return std::move(answer->body);
}

std::expected<std::string, PullError> NoAttachments::fetch(std::string_view) const {
    return std::unexpected(PullError::absent("attachments are not fetched by this service"));
}

std::expected<std::optional<Contacts>, PullError> HttpProfiles::fetch(
    const std::vector<std::string>& addresses) {
    const auto path = orvane_preprocess::contacts::path(addresses);
    if (!path) return std::optional<Contacts>{};
    auto answer = orvane_gateway::request_bytes(gateway_, "GET", *path, std::nullopt);
    if (!answer) return std::unexpected(PullError::gateway(std::move(answer.error())));
    auto json = orvane_base::parse_json(orvane_base::lossy_utf8(answer->body));
    // An unreadable answer counts as no profiles, so only a request that got no answer reaches the
    // caller as an error.
    if (!json || !json->is_object()) return std::optional<Contacts>{};
    return orvane_preprocess::contacts::parse(answer->status, *json);
}

std::expected<std::optional<Contacts>, PullError> NoProfiles::fetch(
    const std::vector<std::string>&) {
    return std::optional<Contacts>{};
}

}  // namespace orvane_pull::service
