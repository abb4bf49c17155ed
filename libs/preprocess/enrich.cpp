/*
 * Splits mail addresses into their parts, gathers prompt variables from a payload and the host,
 * and substitutes them into a template. build_ctx makes the map in which fill_template looks up
 * its keys, so it comes first; payload_value and recipients_text both render JSON through
 * scalar_to_string. The functions share no state and only read their inputs.
 */
#include "preprocess/enrich.hpp"

#include <vector>

#include "preprocess/pieces.hpp"

namespace orvane_preprocess::enrich {

namespace {

// Joins the first count parts, which lets a caller leave off trailing ones; count must not exceed
// parts.size(), since the indexing is unchecked.
std::string join(const std::vector<std::string_view>& parts, size_t count, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// A payload value for a template: missing or null is "", a string is taken
// untrimmed, anything else is rendered.
std::string payload_value(const Json& payload, std::string_view key) {
    const Json* value = orvane_base::member(payload, key);
    // Null is caught here because scalar_to_string would render it as "None".
    if (!value || value->is_null()) return {};
    return scalar_to_string(*value);
}

}  // namespace

Address parse_address(std::string_view address, std::string_view system_name) {
    const std::string_view local = address.substr(0, address.find('@'));
    const std::vector<std::string_view> parts = split_at(local, '.');
    Address out;
    // A local part that is just the system name must be handled before the general split, which
    // would take that name for the profile and leave sys_name empty.
    if (!system_name.empty() && local == system_name) {
        out.profile = "default";
        out.sys_name = system_name;
        return out;
    }
    // Number of leading parts left for persona and profile. With system name "sys",
    // "a.b.work.sys@x" has 4 parts and rest drops to 3: profile "work", persona "a.b". With
    // another system name rest stays 4: profile "sys", persona "a.b.work".
    size_t rest = parts.size();
    if (!system_name.empty() && parts.size() >= 2 && parts.back() == system_name) {
        out.sys_name = system_name;
        --rest;
    }
    out.profile = parts[rest - 1];
    out.persona = join(parts, rest - 1, ".");
    return out;
}

std::string scalar_to_string(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "None";
        case Json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        // Strings get their own case because dumping them would add quotes and escapes.
        case Json::value_t::string:
            return value.get<std::string>();
        default:
            return orvane_base::dump_compact(value);
    }
}

TemplateVars build_ctx(const Json& payload, const orvane_host::HostContext& host) {
    TemplateVars vars;
    vars["PELQUORIX_ADDRESS"] = payload_value(payload, "my_orvane_addr");
    vars["BOARD_ID"] = payload_value(payload, "board_id");
    vars["BOARD_ROLE"] = payload_value(payload, "board_role");
    vars["FROM_ROLE"] = payload_value(payload, "from_role");
    vars["INQUIRY_SENDER"] = payload_value(payload, "from");
    vars["INQUIRY_SUBJECT"] = payload_value(payload, "subject");
    vars["SOUL_MD_CONTENT"] = host.extra_str("soul");
    std::vector<std::string_view> skills(host.skills.begin(), host.skills.end());
    vars["SKILLS_LIST"] = join(skills, skills.size(), ", ");
    vars["TOOLSET_LIST"] = host.toolset.value_or("");
    return vars;
}

std::string fill_template(std::string_view text, const TemplateVars& vars) {
    std::string out;
    out.reserve(text.size());
    std::string_view rest = text;
    for (;;) {
        const size_t open = rest.find("{{");
        if (open == std::string_view::npos) {
            out += rest;
            break;
        }
        out += rest.substr(0, open);
        // Searching from open + 2 keeps the key length below from wrapping; "{{}}" gives an empty
        // key.
        const size_t close = rest.find("}}", open + 2);
        if (close == std::string_view::npos) {
            out += rest.substr(open);
            break;
        }
        // The key is the exact text between the braces, so "{{ BOARD_ID }}" is looked up with its
        // blanks and stays as written.
        const std::string key(rest.substr(open + 2, close - open - 2));
        const auto it = vars.find(key);
        if (it != vars.end())
            out += it->second;
        else
            out += rest.substr(open, close + 2 - open);
        // In "a{{K}}b", open is 1 and close is 4, so 6 characters go and "b" remains.
        rest.remove_prefix(close + 2);
    }
    return out;
}

std::string recipients_text(const Json& payload) {
    const Json* value = orvane_base::member(payload, "recipients");
    if (!value || value->is_null()) return {};
    if (!value->is_object()) return scalar_to_string(*value);
    std::string out;
    // Shared by both lists, so that a blank also separates the last "to" from the first "cc".
    bool first = true;
    for (const char* key : {"to", "cc"}) {
        const Json* list = orvane_base::member(*value, key);
        if (!list || !list->is_array()) continue;
        for (const Json& element : *list) {
            if (!first) out.push_back(' ');
            first = false;
            out += scalar_to_string(element);
        }
    }
    return out;
}

}  // namespace orvane_preprocess::enrich
