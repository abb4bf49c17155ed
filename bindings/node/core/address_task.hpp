#pragma once
// The address tool's background task and its gateway adapter: no JavaScript
// here, so both are usable and testable from C++ alone.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "tools/address/lifecycle.hpp"

namespace orvane_node {

inline constexpr std::string_view kActivatePath = "/api/v1/activate-address-code";

// Redeems a code by POST to the activation endpoint of the gateway URL it is
// handed (the dispatcher's choice, so the code goes where the reply says it
// went). The request carries no key, so it is unsigned; X-Agent-System-Id is
// added for a non-blank agent-system id. The answer is the gateway's answer
// object with "status" last; a request the HTTP client refuses before sending
// gives {"status":0,"error":<its text>,"not_sent":true}.
class ActivateCode final : public orvane_tools::address::Activation {
  public:
    explicit ActivateCode(uint64_t timeout_ms) : timeout_ms_(timeout_ms) {}

    orvane_base::Json activate(std::string_view code, std::string_view email,
                               std::string_view gateway_url, std::string_view agent_system_id,
                               std::string_view workspace_path) override;

    // {"code", "email_address" (trimmed, lower-cased), "anchor_id" (only for
    // a non-blank workspace path)} as compact JSON.
    static std::string body(std::string_view code, std::string_view email,
                            std::string_view workspace_path);

  private:
    uint64_t timeout_ms_;
};

// The arguments of toolOrvaneAddress, in order.
struct AddressTask {
    std::string action, email, code, gateway_url, home, profile_dir, address_model, agent_system_id,
        workspace_path, env_gateway_url, now;
    uint64_t timeout_ms = 0;
};

// {"value":<reply>,"added":<binding or null>,"removed":<binding or null>},
// and "unsaved" last with a redeemed binding that could not be stored.
std::string run_address_task(const AddressTask& task);

}  // namespace orvane_node
