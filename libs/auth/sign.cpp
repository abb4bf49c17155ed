#include "auth/sign.hpp"

#include "base/text.hpp"

namespace orvane_auth {

std::optional<V1Signature> sign_v1(std::string_view api_key, std::string_view method,
                                   std::string_view path, std::string_view body,
                                   int64_t timestamp_ms) {
    if (api_key.empty()) return std::nullopt;
    // The key is the 64 hex characters, not the raw digest: the gateway
    // stores only the hex form.
    const std::string signing_key = sha256_hex(api_key);
    std::string timestamp = std::to_string(timestamp_ms);
    std::string canonical = orvane_base::to_upper(method);
    canonical.push_back('\n');
    canonical.append(path);
    canonical.push_back('\n');
    canonical.append(timestamp);
    canonical.push_back('\n');
    canonical.append(sha256_hex(body));
    return V1Signature{std::move(timestamp), hex(orvane_base::hmac_sha256(signing_key, canonical))};
}

}  // namespace orvane_auth
