/*
 * A mail is sorted into one prompt kind by a fixed sequence of tests, where the first match
 * returns and the later ones are not tried. The tests read subject and body first, then the board
 * fields, then the prompt header. The result is a variant whose alternatives carry their own data,
 * and the methods of PromptHit read the role name and the fallback permission back out of it.
 */
#include "preprocess/prompt_chain.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "store/layout.hpp"

namespace orvane_preprocess::prompt_chain {

using orvane_base::text_member;
using orvane_base::trim;
using orvane_base::trim_start;

namespace {

// Joins several lambdas into one callable for std::visit. A lambda for an exact type is preferred
// to the generic one, which takes the remaining kinds.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The label sign: every label starts some line, directly followed by ":".
bool has_labels(std::string_view lower_body) {
    bool persona = false, signature = false, current_time = false;
    // The text must already be lower-cased. When no newline is left, end is the text's size and
    // start becomes size + 1, which ends the loop.
    for (size_t start = 0; start <= lower_body.size();) {
        size_t end = lower_body.find('\n', start);
        if (end == std::string_view::npos) end = lower_body.size();
        const std::string_view line = trim_start(lower_body.substr(start, end - start));
        persona = persona || line.starts_with("persona:");
        signature = signature || line.starts_with("signature:");
        current_time = current_time || line.starts_with("current_time:");
        start = end + 1;
    }
    return persona && signature && current_time;
}

}  // namespace

std::optional<std::string> PromptHit::role_file() const {
    // The return types are spelled out because std::visit needs the same type from every lambda.
    return std::visit(
        Overload{
            [](const WhoAmI&) -> std::optional<std::string> { return "whoami"; },
            [](const RoleCalibrator&) -> std::optional<std::string> { return "role_calibrator"; },
            [](const Board& b) -> std::optional<std::string> { return b.role; },
            [](const GatewayHeader& g) -> std::optional<std::string> { return g.role; },
            [](const auto&) -> std::optional<std::string> { return std::nullopt; },
        },
        kind);
}

bool PromptHit::allows_common() const {
    return std::holds_alternative<Board>(kind);
}

std::optional<std::string> header(const Json& headers, std::string_view name) {
    if (!headers.is_object()) return std::nullopt;
    for (const auto& [key, value] : headers.items()) {
        if (!orvane_base::ascii_iequals(trim(key), name)) continue;
        std::string_view text;
        if (value.is_string())
            text = value.get_ref<const std::string&>();
        else if (value.is_array() && !value.empty() && value.front().is_string())
            text = value.front().get_ref<const std::string&>();
        text = trim(text);
        // A blank member does not hide a later one of the same name.
        if (!text.empty()) return std::string(text);
    }
    return std::nullopt;
}

PromptHit classify(const Json& payload, const Json& headers) {
    const std::string_view subject = trim(text_member(payload, "subject"));
    // The tag must open the trimmed subject: "Re: [WHOAMI]" does not match, while the phrases
    // below may stand anywhere in it.
    if (orvane_base::to_upper(subject).starts_with("[WHOAMI]")) return {WhoAmI{}};

    const std::string lower_subject = orvane_base::to_lower(subject);
    const std::string lower_body = orvane_base::to_lower(text_member(payload, "body"));
    const bool welcome = contains(lower_subject, "welcome to orvane world");
    const bool labels = has_labels(lower_body);
    if (contains(lower_subject, "update persona")) return {RoleCalibrator{}};
    if (welcome && labels) return {RoleCalibrator{}};
    // Exactly one sign is set here. Returning now keeps a half-recognised calibration mail from
    // being taken for board or header mail.
    if (welcome || labels) return {Mismatch{welcome, labels}};

    const std::string_view board_id = trim(text_member(payload, "board_id"));
    const std::string_view board_role = trim(text_member(payload, "board_role"));
    // Both fields are needed; a board id without a role goes on to the header rule.
    if (!board_id.empty() && !board_role.empty())
        return {Board{std::string(board_id), std::string(board_role),
                      std::string(trim(text_member(payload, "from")))}};

    if (const auto value = header(headers, kPromptHeader)) {
        std::string_view role = trim(*value);
        // The header may name the role's file rather than the role.
        while (role.ends_with(orvane_store::layout::kRolePromptSuffix))
            role.remove_suffix(orvane_store::layout::kRolePromptSuffix.size());
        role = trim(role);
        if (!role.empty()) return {GatewayHeader{std::string(role)}};
    }
    return {None{}};
}

}  // namespace orvane_preprocess::prompt_chain
