/*
 * Builds the headers that identify and sign a gateway request. signed_headers takes the time from
 * wall_clock_ms, signs with it, and asks resolved_claim for the anchor value. That claim comes
 * from the binding files under the home when some qualify, and otherwise from the anchor given in
 * the identity. The files are scanned on every call, so each request pays for reading them.
 */
#include "gateway/signed_headers.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "auth/sign.hpp"
#include "base/text.hpp"
#include "ident/ident.hpp"
#include "store/binding.hpp"

namespace orvane_gateway {

uint64_t wall_clock_ms() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    // Tested before the conversion to unsigned, which would turn a negative time into a huge one.
    if (since.count() < 0) return 0;
    const auto ms = duration_cast<milliseconds>(since).count();
    return ms < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ms);
}

std::optional<std::string> resolved_claim(const Identity& who) {
    const std::string_view system = orvane_base::trim(who.agent_system_id);
    // Both are needed: the home says where to look, the id which bindings count. A blank id skips
    // the scan and goes straight to the fixed anchor.
    if (who.home && !system.empty()) {
        std::vector<std::pair<std::string, std::string>> pairs;
        // The scan lists every system directory, then its address directories,
        // in byte order of their names, passing over what cannot be read.
        for (const auto& found : orvane_store::binding::BindingFile::at(*who.home).scan("")) {
            if (found.doc.text("agent_system_id") != system) continue;
            std::string email = found.doc.email();
            std::string workspace = found.doc.text("workspace_path");
            if (email.empty() || workspace.empty()) continue;
            pairs.emplace_back(std::move(email), std::move(workspace));
        }
        // The fixed anchor is not mixed with the bindings: one qualifying pair is enough for it to
        // be ignored.
        if (!pairs.empty()) {
            // Stable: for an address bound twice, the directory listed first counts.
            std::stable_sort(pairs.begin(), pairs.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            return orvane_ident::anchor_header(pairs);
        }
    }
    if (who.anchor.empty()) return std::nullopt;
    return who.anchor;
}

Headers signed_headers(const Identity& who, std::string_view method, std::string_view path,
                       std::string_view body) {
    Headers headers;
    headers.emplace_back("Accept", "application/json");
    // Without a key the identity, timestamp and signature lines are all left out, while the claim
    // and the agent system id below are still sent.
    if (!who.api_key.empty()) {
        if (!who.identity.empty()) headers.emplace_back("X-Api-Identity", who.identity);
        const uint64_t now = wall_clock_ms();
        // The stamp is signed 64-bit, and the clock may report the largest unsigned value, which a
        // plain cast would turn into -1. Larger values are held at the signed maximum.
        const int64_t stamp = now > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                  ? std::numeric_limits<int64_t>::max()
                                  : static_cast<int64_t>(now);
        // The timestamp sent is the one returned with the signature, so the two belong together;
        // when signing gives no result, neither line is added.
        if (auto sig = orvane_auth::sign_v1(who.api_key, method, path, body, stamp)) {
            headers.emplace_back("X-Api-Timestamp", std::move(sig->timestamp));
            headers.emplace_back("X-Api-Signature", std::move(sig->signature));
        }
    }
    if (auto claim = resolved_claim(who)) headers.emplace_back("X-Orvane-Anchor", *claim);
    // Sent as given, blanks included; only the matching of bindings uses the trimmed form.
    if (!who.agent_system_id.empty())
        headers.emplace_back("X-Agent-System-Id", who.agent_system_id);
    return headers;
}

}  // namespace orvane_gateway
