#pragma once
// The contact whitelist tool, in three steps the boundary runs in order:
// `manage_contacts` checks the request and makes an intent (or refuses it),
// `call_for` describes the gateway call of the intent, and `finish` turns the
// gateway's status and answer object into the reply. Adding is never done
// directly: it mails an approval request to the manager address. No network
// call here; every function is pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"

namespace orvane_tools::contacts {

using orvane_base::Json;

struct Check {
    std::string address;
    std::string direction;
};
struct RequestApproval {
    std::string to;
    std::string subject;
    std::string body;
};
struct Remove {
    std::string address;
};
struct Update {
    std::string address;
    std::string direction;
};
using ContactIntent = std::variant<Check, RequestApproval, Remove, Update>;

struct Call {
    std::string method;  // "GET", "POST", "DELETE" or "PUT"
    std::string path;    // with its query: exactly what is signed and sent
    std::optional<std::string> body;
};

// {"success":false,"error":message}
Json refusal(std::string_view message);

// The intent, or a refusal: not configured, an unknown action (compared
// exactly), a missing address, manager address or direction, or an address or
// direction holding a control character (it would end up in a mail's subject
// or body, or split a line there).
std::variant<ContactIntent, Json> manage_contacts(std::string_view action, std::string_view address,
                                                  std::string_view direction,
                                                  std::string_view description, bool configured,
                                                  std::string_view manager_address,
                                                  std::string_view email);

// Paths, with query values percent-encoded byte by byte (letters, digits and
// "-./@_~" kept).
std::string check_path(std::string_view email, std::string_view address,
                       std::string_view direction);
std::string entry_path(std::string_view email, std::string_view address);

// The approval mail's Markdown text.
std::string approval_request_body(std::string_view email, std::string_view address,
                                  std::string_view direction, std::string_view description);

Call call_for(const ContactIntent& intent, std::string_view email);

// The answer's non-empty "error", else its non-empty "detail", else "HTTP <status>".
std::string failure(int64_t status, const Json& response);
// A member that is a non-empty text.
std::optional<std::string> text(const Json& response, std::string_view key);

Json checked(const Check& check, int64_t status, const Json& response);
Json approval_sent(int64_t status, const Json& response, std::string_view manager);
Json removed(const Remove& remove, int64_t status, const Json& response);
Json updated(const Update& update, int64_t status, const Json& response);

// The reply of the intent's call; status 0 with an empty object when no
// answer came.
Json finish(const ContactIntent& intent, int64_t status, const Json& response,
            std::string_view manager);

}  // namespace orvane_tools::contacts
