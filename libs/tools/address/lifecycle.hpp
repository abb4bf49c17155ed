#pragma once
// The address tool: one action (bind, pause, resume, unbind, move) on the
// local binding of one mailbox address under the agent home, answered with
// one JSON reply for the agent and the bindings that started or stopped
// being active, for the host.
//
// Addresses have one spelling: the action and the address are trimmed and
// lower-cased before use, and every comparison with the address a binding
// file holds trims that one and ignores its letter case too. Replies never
// carry an API key or an activation code; the host gets a binding, key
// included, in the outcome's `added` (or `unsaved`).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "tools/address/request.hpp"

namespace orvane_tools::address {

// The files one address has under the home.
struct Traces {
    struct Active {
        orvane_base::Json binding;
        std::filesystem::path path;
    };
    std::optional<Active> active;
    std::optional<std::filesystem::path> archived;
};

// Redeems an activation code at the gateway. The answer is the gateway's
// answer object with `status` (the HTTP status, 0 when no answer came) as its
// last member. A request refused before anything was sent (an unusable URL
// or header) is answered {"status":0,"error":<the client's text>,"not_sent":true}.
class Activation {
  public:
    virtual ~Activation() = default;
    virtual orvane_base::Json activate(std::string_view code, std::string_view email,
                                       std::string_view gateway_url,
                                       std::string_view agent_system_id,
                                       std::string_view workspace_path) = 0;
};

// Runs the request. Never fails: every refusal is a reply with success false.
// Calls the activation at most once. A blank home (empty or White_Space only)
// is refused before any file is read or written and before any request.
Outcome lifecycle(const Request& request, const Host& host, Activation& activation);

// The first active binding (by system directory name) whose address is the
// given one, and the first archived binding file in that address's directory.
Traces traces(const std::filesystem::path& home, std::string_view address);

// The addresses of every other unpaused binding under home/systems, each
// once, in system then address directory order.
std::vector<std::string> other_active_addresses(const std::filesystem::path& home,
                                                std::string_view address);

// The address a binding file holds in the form every comparison uses: the
// text trimmed and lower-cased ("" when absent or not text).
std::string address_of(const orvane_base::Json& binding);

}  // namespace orvane_tools::address
