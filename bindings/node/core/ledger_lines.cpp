/*
 * Renders a log line from a fixed table of named templates and a JSON text of fields. ledger_line
 * parses the fields, keeps the usable members as text it owns, looks up the name and passes both
 * to LedgerTemplate. The order of these steps decides which failure is reported when both inputs
 * are bad. Nothing is logged here: the caller gets the line or a failure text.
 */
#include "core/ledger_lines.hpp"

#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "contract/ledger.hpp"

namespace orvane_node {

namespace {

struct Named {
    std::string_view name;
    std::string_view text;
};

// The one owner of these texts. The dash is U+2014.
constexpr Named kTemplates[] = {
    {"pull.reconcile",
     "[orvane-pull] SSE reconcile: {streams} gateway stream(s) from {bindings} binding(s)"},
    {"pull.group",
     "[orvane-pull] aggregate agent:{asid} gw={gateway} members=[{members}] (rep {rep}, "
     "{active}/{total} active)"},
    {"pull.skip", "[orvane-pull] skip {email}: {reason} (mail stays pending)"},
    {"pull.ack", "[orvane-pull] ack {count} id(s) gw={gateway}"},
    {"pull.auth_fatal",
     "[orvane-v2] auth fatal on gw={gateway} (status={status}, streak={streak}) \u2014 stream "
     "stopped"},
    {"pull.no_binding",
     "[orvane-pull] no agent-scope binding \u2014 polling not started (push path unchanged; "
     "address-code activation enables it)"},
    {"pull.all_paused",
     "[orvane-pull] aggregate agent:{asid} gw={gateway}: all members paused \u2014 no stream "
     "(members: {members})"},
    {"pull.no_key",
     "[orvane-pull] aggregate agent:{asid} gw={gateway}: representative has no key \u2014 no "
     "stream"},
    {"pull.disabled",
     "[orvane-pull] aggregate agent:{asid} gw={gateway}: pull disabled ({reason}) \u2014 no "
     "stream"},
};

// The template named `name` (exact, case-sensitive), or none.
const std::string_view* ledger_template(std::string_view name) {
    // t has to be a reference: the address of its text is returned and stays valid because the
    // table is static, while that of a copy would dangle.
    for (const auto& t : kTemplates) {
        if (t.name == name) return &t.text;
    }
    return nullptr;
}

}  // namespace

std::expected<std::string, std::string> ledger_line(std::string_view name,
                                                    std::string_view fields_json) {
    // The fields are read first: invalid JSON fails whatever the name.
    auto fields = orvane_base::parse_json_named(fields_json, "fields");
    if (!fields) return std::unexpected(fields.error());

    // Filled completely before pairs is built from it, so no later growth can move the strings
    // while the pairs are in use.
    std::vector<std::pair<std::string, std::string>> owned;
    // Valid JSON that is no object, such as [1,2], is not a failure. It just gives no fields, and
    // the placeholders stay in the line.
    if (fields->is_object()) {
        for (const auto& [key, value] : fields->items()) {
            // A member of another kind is left out, so "reason":null leaves {reason} standing in
            // the line.
            if (value.is_string()) {
                owned.emplace_back(key, value.get<std::string>());
            } else if (value.is_boolean()) {
                owned.emplace_back(key, value.get<bool>() ? "true" : "false");
            } else if (value.is_number()) {
                // The JSON form of the number is kept, so 3.0 is rendered as 3.0 and not as 3.
                owned.emplace_back(key, orvane_base::dump_compact(value));
            }
        }
    }
    const std::string_view* text = ledger_template(name);
    if (!text) return std::unexpected("unknown ledger template " + orvane_base::quoted(name));

    std::vector<orvane_contract::ledger::Field> pairs;
    pairs.reserve(owned.size());
    for (const auto& [k, v] : owned)
        pairs.emplace_back(k, v);
    // With count 3 and gateway "g", pull.ack becomes "[orvane-pull] ack 3 id(s) gw=g".
    return orvane_contract::ledger::LedgerTemplate(*text).render(pairs);
}

}  // namespace orvane_node
