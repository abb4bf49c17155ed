#pragma once
// The address model and the role-prompt template: an address split into
// persona, profile and system name; the nine template variables built from a
// mail and the host; "{{key}}" filling; the recipients as one line. Pure
// functions that never fail: ill-typed input counts as the empty text.

#include <map>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "host/carrier.hpp"

namespace orvane_preprocess::enrich {

using orvane_base::Json;

struct Address {
    std::string persona;
    std::string profile;
    std::string sys_name;
};

// Splits the local part of `address` at "." into persona, profile and system
// name; exact, case-sensitive comparisons against `system_name`.
Address parse_address(std::string_view address, std::string_view system_name);

// The template variables, ordered by the bytes of their keys.
using TemplateVars = std::map<std::string, std::string>;

// Always the nine keys PELQUORIX_ADDRESS, BOARD_ID, BOARD_ROLE, FROM_ROLE,
// INQUIRY_SENDER, INQUIRY_SUBJECT, SOUL_MD_CONTENT, SKILLS_LIST, TOOLSET_LIST.
TemplateVars build_ctx(const Json& payload, const orvane_host::HostContext& host);

// null "None", booleans "True"/"False", numbers their JSON text, strings
// unchanged, arrays and objects their compact JSON.
std::string scalar_to_string(const Json& value);

// One left-to-right pass: a known "{{key}}" becomes its value, anything else
// (unknown keys, an unclosed "{{") is copied verbatim; values are not rescanned.
std::string fill_template(std::string_view text, const TemplateVars& vars);

// The payload's "recipients" as one line: "to" then "cc" elements of an
// object joined by blanks, a string as it is, "" for missing or null.
std::string recipients_text(const Json& payload);

}  // namespace orvane_preprocess::enrich
