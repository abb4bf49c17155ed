#pragma once
// Which role prompt an inbound mail gets: who-am-I, role calibrator, board
// role, a role named by the prompt header, a calibration mismatch, or none.
// Pure functions that never fail.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"

namespace orvane_preprocess::prompt_chain {

using orvane_base::Json;

struct WhoAmI {};
struct RoleCalibrator {};
struct Board {
    std::string board_id;
    std::string role;
    std::string sender;
};
struct GatewayHeader {
    std::string role;
};
// Only one of the two calibration signs was found.
struct Mismatch {
    bool welcome_marker = false;
    bool labels = false;
};
struct None {};

struct PromptHit {
    std::variant<WhoAmI, RoleCalibrator, Board, GatewayHeader, Mismatch, None> kind;

    // The stem of the role file to look for: "whoami", "role_calibrator", or
    // the role of a board or header hit; none for a mismatch or no prompt.
    std::optional<std::string> role_file() const;
    // Only board mail may fall back to the board-wide role prompt.
    bool allows_common() const;
};

// The name of the header that names a role prompt.
inline constexpr std::string_view kPromptHeader = "X-ORVane-Prompt";

// The loose header lookup: members whose trimmed name equals `name` ignoring
// ASCII case, in stored order; the first with a non-empty trimmed value (a
// string, or an array's first string element) wins.
std::optional<std::string> header(const Json& headers, std::string_view name);

// The first matching rule decides: [WHOAMI] subject; "update persona"; both
// calibration signs; exactly one sign; board fields; prompt header; none.
PromptHit classify(const Json& payload, const Json& headers);

}  // namespace orvane_preprocess::prompt_chain
