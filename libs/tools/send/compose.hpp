#pragma once
// Outbound composition: the agent's send request turned into the mail the
// gateway receives (recipients, copies, sender, threading headers, a fresh
// Message-ID, the JSON body of the send). Pure functions of their arguments;
// only new_message_id reads the clock, the process id and the random source.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace orvane_tools::send {

using orvane_base::Json;

// A string's content unchanged; any other value as compact JSON ("null", "5").
std::string string_of(const Json& value);

// The recipients: each array element's text (or the value's own text) split
// at ",", pieces trimmed, empty ones dropped. No de-duplication, no case or
// form check; null gives the one recipient "null".
std::vector<std::string> address_list(const Json& to);

// address_list joined by "," with no blank.
std::string wire_to(const Json& to);

// The copies: none for null; a string split at ","; an array's element texts
// trimmed, not split; any other value's text as the one entry. Empty entries
// are dropped, and an empty result is none.
std::optional<std::vector<std::string>> cc_list(const Json& cc);

// The stored receiving address when it holds "@"; else local "." persona "@"
// domain for an approved persona and a base address with "@"; else the base.
std::string sender_of(std::string_view base_email, const std::optional<std::string>& stored_persona,
                      const std::optional<std::string>& current_persona, bool persona_approved);

// Whether a message id may stand in a mail header: no C0 control (CR, LF,
// NUL, tab included) and no DEL, which would split or cut the header line.
bool is_header_safe(std::string_view message_id);

// The first character of `text` that would end or cut a mail header line,
// named: "a carriage return (CR)", "a line feed (LF)" or "a NUL byte"; none
// when it holds none.
std::optional<std::string_view> line_break_in(std::string_view text);

struct Threading {
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;

    bool operator==(const Threading&) const = default;
};

// In-Reply-To is the trimmed reply-to id, left out for a subject starting
// "fw:" in any case; References is the stored references then that id,
// trimmed, de-duplicated, joined by blanks. Ids that are not header-safe are
// left out of both. A blank or absent reply-to gives neither header.
Threading threading(const std::optional<std::string>& reply_to, std::string_view subject,
                    const std::vector<std::string>& stored_references);

// "<" 32 lower-case hex digits "@" domain ">" (message_id::generated, with
// its default domain for an empty one); the digits are two SipHash-1-3 values of the time and
// the process id, each under a fresh random key.
std::string new_message_id(std::string_view domain);

// The composed mail, borrowed from the send call.
struct Envelope {
    const Json& to;
    const Json& cc;
    std::string_view subject;
    std::string_view body;
    std::string_view sender;
    std::string_view message_id;
    const std::optional<std::string>& in_reply_to;
    const std::optional<std::string>& references;
    const std::vector<std::string>& attachments;  // uploaded ids, upload order
    std::string_view agent_header;                // empty: none

    // {"to", "markdown", "sender"?, "subject"?, "cc"?, "attachments"?,
    // "headers": {"Message-ID", "In-Reply-To"?, "References"?,
    // "X-ORVane-Agent"?}} in that order.
    Json to_payload() const;
};

}  // namespace orvane_tools::send
