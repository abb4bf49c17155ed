/*
 * Builds the HTTP headers of a gateway request: a signature over method, path, body and time, the
 * anchor claim and the agent system id. signed_headers assembles them, taking the time from
 * wall_clock_ms and the claim from resolved_claim, which prefers bindings found under the home to
 * the anchor in the config. signed_headers_for fills a config from loose values and takes the same
 * path. Nothing is kept between calls, so a scan of the bindings is made anew.
 */
#include "pull/signed_headers.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "auth/sign.hpp"
#include "base/text.hpp"
#include "ident/ident.hpp"
#include "store/binding.hpp"

namespace orvane_pull::service {

uint64_t wall_clock_ms() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0, since the unsigned result cannot hold a negative count.
    if (since.count() < 0) return 0;
    const auto ms = duration_cast<milliseconds>(since).count();
    return ms < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ms);
}

std::optional<std::string> resolved_claim(const ServiceConfig& config) {
    const std::string_view system = orvane_base::trim(config.agent_system_id);
    if (config.home && !system.empty()) {
        std::vector<std::pair<std::string, std::string>> pairs;
        // The scan lists every system directory, then its address directories,
        // in byte order of their names, passing over what cannot be read.
        for (const auto& found : orvane_store::binding::BindingFile::at(*config.home).scan("")) {
            // Only the configured id is trimmed: " sys1 " in the config matches a binding whose
            // text is exactly "sys1".
            if (found.doc.text("agent_system_id") != system) continue;
            std::string email = found.doc.email();
            std::string workspace = found.doc.text("workspace_path");
            if (email.empty() || workspace.empty()) continue;
            pairs.emplace_back(std::move(email), std::move(workspace));
        }
        if (!pairs.empty()) {
            // Stable: for an address bound twice, the directory listed first counts.
            std::stable_sort(pairs.begin(), pairs.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // Bindings win even when config.anchor is set; that is the fallback for no home, a
            // blank id, or no matching binding with both email and workspace.
            return orvane_ident::anchor_header(pairs);
        }
    }
    if (config.anchor.empty()) return std::nullopt;
    return config.anchor;
}

Headers signed_headers(const ServiceConfig& config, std::string_view method, std::string_view path,
                       std::string_view body) {
    Headers headers;
    headers.emplace_back("Accept", "application/json");
    if (!config.api_key.empty()) {
        if (!config.identity.empty()) headers.emplace_back("X-Api-Identity", config.identity);
        const uint64_t now = wall_clock_ms();
        const int64_t stamp = now > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                  ? std::numeric_limits<int64_t>::max()
                                  : static_cast<int64_t>(now);
        // The timestamp sent must be the one that was signed, so both headers come from this one
        // result and are left out together when there is none.
        if (auto sig = orvane_auth::sign_v1(config.api_key, method, path, body, stamp)) {
            headers.emplace_back("X-Api-Timestamp", std::move(sig->timestamp));
            headers.emplace_back("X-Api-Signature", std::move(sig->signature));
        }
    }
    if (auto claim = resolved_claim(config)) headers.emplace_back("X-Orvane-Anchor", *claim);
    if (!config.agent_system_id.empty())
        headers.emplace_back("X-Agent-System-Id", config.agent_system_id);
    return headers;
}

Headers signed_headers_for(std::string_view base_url, std::string_view api_key,
                           std::string_view identity, std::string_view anchor,
                           std::string_view method, std::string_view path, std::string_view body) {
    ServiceConfig config = ServiceConfig::make(std::string(base_url), std::string(api_key));
    config.identity = identity;
    config.anchor = anchor;
    return signed_headers(config, method, path, body);
}

}  // namespace orvane_pull::service
