#pragma once
// Addressing of one inbound mail: To and Cc in a form the agent can read, the
// sender, whether the mail is a direct message to the agent or mentions it,
// and the id of the mail it answers. Pure functions that never fail: missing
// or ill-typed input gives empty lists, absent fields, false flags or "".
//
// Headers here are looked up by their exact, case-sensitive name
// (`exact_header_text`, `exact_header_value`), unlike the prompt header of
// prompt_chain, which ignores ASCII case and takes the first non-empty value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace orvane_preprocess::headers {

using orvane_base::Json;

// One address of a header: the display name as written (or the local part
// when there is none) and the address lower-cased.
struct Named {
    std::string name;
    std::string email;
};

// `email` alone when `name` is empty, else "name <email>".
std::string shown(const Named& named);

struct Recipients {
    std::vector<std::string> to;  // shown forms
    std::vector<std::string> cc;
    std::optional<std::string> sender;  // first From address, shown form
    std::vector<std::string> to_bare;   // lower-cased, same length and order as `to`
    std::vector<std::string> cc_bare;
};

struct Aimed {
    bool direct_message = false;
    bool mentioned = false;
};

// The header of exactly this name when it is a JSON string; none otherwise,
// also when `headers` is not an object.
std::optional<std::string_view> exact_header_text(const Json& headers, std::string_view name);
// The header of exactly this name, of any JSON type.
const Json* exact_header_value(const Json& headers, std::string_view name);

// The text before the first "@" (all of it without one), case kept.
std::string local_part(std::string_view email);
// Between the first "<" and the next ">", trimmed and lower-cased; none when
// either bracket is missing.
std::optional<std::string> angle(std::string_view text);
// The addresses of a To, Cc or From header, split at every "," (quotes give
// no protection); pieces with neither an angle address nor "@" are dropped.
std::vector<Named> addrs(std::string_view header);
// A payload member as a list: a string split at ",", or an array's string
// elements; trimmed, empty items dropped, case and display names kept.
std::vector<std::string> to_list(const Json* member);

// Each list from its header when that parses to at least one address, else
// from the payload member; the sender only ever from the From header.
Recipients recipients(const Json& payload, const Json& headers);

// The mailbox an address belongs to, persona dropped: profile.sys@domain, or
// profile@domain without a system name.
std::string base_email(std::string_view email, std::string_view system_name);

// Direct message: the only recipient (no Cc) shares the agent's base address.
// Mention: "@token" anywhere in the lower-cased body, or a body word equal to
// a token; tokens are the own local part, the profile and the name under which
// the own mailbox is addressed in To, else Cc.
Aimed aimed(std::string_view own_address, std::string_view profile, std::string_view system_name,
            const Recipients& recipients, const Json& headers, std::string_view body);

// Writes "recipients", "sender" (only when parsed), "direct_message" and
// "mentioned" into an object payload, in that order, replacing existing
// members where they stand. A payload that is not an object is left as is.
Aimed apply(Json& payload, const Json& headers, std::string_view own_address,
            std::string_view profile, std::string_view system_name);

// The In-Reply-To id (payload "in_reply_to" when a string, else the header),
// else the last of the references (payload member of any type when present,
// else the header); bare, possibly "".
std::string parent_message_id(const Json& payload, const Json& headers);

}  // namespace orvane_preprocess::headers
