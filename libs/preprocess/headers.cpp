/*
 * Header text is cut at commas into names with lower-cased addresses, and those lists feed both
 * the recipients shown to the agent and the test whether the mail is aimed at it. The whole path
 * runs through apply, which parses the recipients first, hands them to aimed together with the
 * headers and the body, and only then writes to the payload. Addresses are compared in their
 * base_email form, so that two personas of one mailbox count as equal. Finding the parent mail is
 * separate and only reads its input.
 */
#include "preprocess/headers.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "ident/message_id.hpp"
#include "preprocess/enrich.hpp"
#include "preprocess/pieces.hpp"
#include "store/meta.hpp"

namespace orvane_preprocess::headers {

using orvane_base::text_member;
using orvane_base::to_lower;
using orvane_base::trim;

namespace {

// The header's text trimmed, "" when it is absent or not a string.
std::string_view trimmed_header(const Json& headers, std::string_view name) {
    return trim(exact_header_text(headers, name).value_or(std::string_view()));
}

// Shown and bare forms of one list: from the header's addresses when there
// are any, else the payload's items, which are not parsed further.
void fill_list(const std::vector<Named>& named, const Json* member, std::vector<std::string>& out,
               std::vector<std::string>& bare) {
    // Each step adds one entry to both lists, which keeps out[i] and bare[i] about the same
    // recipient.
    if (!named.empty()) {
        for (const Named& n : named) {
            out.push_back(shown(n));
            bare.push_back(n.email);
        }
        return;
    }
    for (std::string& item : to_list(member)) {
        // The lower-cased copy has to be made before the next line moves the item away.
        bare.push_back(to_lower(item));
        out.push_back(std::move(item));
    }
}

bool is_word_of(std::string_view word, const std::vector<std::string_view>& words) {
    for (std::string_view w : words)
        if (w == word) return true;
    return false;
}

}  // namespace

std::string shown(const Named& named) {
    if (named.name.empty()) return named.email;
    return named.name + " <" + named.email + ">";
}

std::optional<std::string_view> exact_header_text(const Json& headers, std::string_view name) {
    const Json* value = exact_header_value(headers, name);
    // The type is tested first because get_ref throws when the value is not a string. The returned
    // view points into the headers, so it must not outlive them.
    if (!value || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

const Json* exact_header_value(const Json& headers, std::string_view name) {
    return orvane_base::member(headers, name);
}

std::string local_part(std::string_view email) {
    return std::string(email.substr(0, email.find('@')));
}

std::optional<std::string> angle(std::string_view text) {
    const size_t open = text.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    // The search starts after the "<", so an earlier ">" does no harm: "a> <B@x>" gives "b@x".
    const size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return to_lower(trim(text.substr(open + 1, close - open - 1)));
}

std::vector<Named> addrs(std::string_view header) {
    std::vector<Named> out;
    // A comma inside quotes splits too: '"Doe, Ann" <ann@x>' falls into '"Doe', which is dropped
    // for having no address, and 'Ann" <ann@x>', whose name becomes 'Ann"'.
    for (std::string_view raw : split_at(header, ',')) {
        const std::string_view piece = trim(raw);
        if (piece.empty()) continue;
        if (auto email = angle(piece)) {
            std::string name(trim(piece.substr(0, piece.find('<'))));
            if (name.empty()) name = local_part(*email);
            out.push_back({std::move(name), std::move(*email)});
        } else if (piece.find('@') != std::string_view::npos) {
            std::string email = to_lower(piece);
            // Braces evaluate left to right, so local_part reads the address before it is moved
            // from.
            out.push_back({local_part(email), std::move(email)});
        }
    }
    return out;
}

std::vector<std::string> to_list(const Json* member) {
    std::vector<std::string> out;
    if (!member) return out;
    if (member->is_string()) {
        for (std::string_view piece : split_at(member->get_ref<const std::string&>(), ',')) {
            piece = trim(piece);
            if (!piece.empty()) out.emplace_back(piece);
        }
    } else if (member->is_array()) {
        // Array elements are taken whole: one element "a@x, b@y" stays a single item, while the
        // same text as a plain string gives two.
        for (const Json& element : *member) {
            if (!element.is_string()) continue;
            const std::string_view item = trim(element.get_ref<const std::string&>());
            if (!item.empty()) out.emplace_back(item);
        }
    }
    return out;
}

Recipients recipients(const Json& payload, const Json& headers) {
    Recipients r;
    // To and Cc fall back separately, so one may come from its header and the other from the
    // payload.
    fill_list(addrs(trimmed_header(headers, "to")), orvane_base::member(payload, "to"), r.to,
              r.to_bare);
    fill_list(addrs(trimmed_header(headers, "cc")), orvane_base::member(payload, "cc"), r.cc,
              r.cc_bare);
    const std::vector<Named> from = addrs(trimmed_header(headers, "from"));
    if (!from.empty()) r.sender = shown(from.front());
    return r;
}

// The domain is copied as given, so callers pass lower-cased addresses to make results comparable.
// Without an "@" the domain is empty and the result ends in "@".
std::string base_email(std::string_view email, std::string_view system_name) {
    const enrich::Address parts = enrich::parse_address(email, system_name);
    const size_t at = email.find('@');
    const std::string_view domain =
        at == std::string_view::npos ? std::string_view() : email.substr(at + 1);
    std::string out = parts.profile;
    if (!parts.sys_name.empty()) out += "." + parts.sys_name;
    out += "@";
    out += domain;
    return out;
}

Aimed aimed(std::string_view own_address, std::string_view profile, std::string_view system_name,
            const Recipients& recipients, const Json& headers, std::string_view body) {
    Aimed out;
    if (own_address.empty()) return out;
    const std::string agent = base_email(to_lower(own_address), system_name);

    // Entries are counted, not distinct addresses: the same mailbox listed twice in To is no
    // direct message.
    out.direct_message = recipients.to_bare.size() == 1 && recipients.cc_bare.empty() &&
                         base_email(recipients.to_bare.front(), system_name) == agent;

    std::vector<std::string> tokens{local_part(own_address)};
    if (!profile.empty()) tokens.emplace_back(profile);
    // The name the sender used for the own mailbox; To is searched before Cc.
    for (const char* name : {"to", "cc"}) {
        bool found = false;
        for (const Named& n : addrs(trimmed_header(headers, name))) {
            if (!n.name.empty() && base_email(n.email, system_name) == agent) {
                tokens.push_back(n.name);
                found = true;
                break;
            }
        }
        // The inner break leaves only the address loop; this one keeps Cc from adding a second
        // name once To has given one.
        if (found) break;
    }

    // The words are views into this string, so it must live until the token loop ends.
    const std::string body_lower = to_lower(body);
    const std::vector<std::string_view> words = orvane_base::split_white_space(body_lower);
    for (const std::string& token : tokens) {
        // An address such as "@x.org" has an empty local part, and an empty token would turn the
        // search into one for a bare "@", found in any mail address.
        if (token.empty()) continue;
        // Punctuation sticks to a word, so "bot," does not equal the token "bot", whereas "@bot,"
        // is found by the substring test.
        const std::string t = to_lower(token);
        // A plain substring test: "@bot" is found inside "@bottle" too.
        if (body_lower.find("@" + t) != std::string::npos || is_word_of(t, words)) {
            out.mentioned = true;
            break;
        }
    }
    return out;
}

Aimed apply(Json& payload, const Json& headers, std::string_view own_address,
            std::string_view profile, std::string_view system_name) {
    const Recipients r = recipients(payload, headers);
    const Aimed flags =
        aimed(own_address, profile, system_name, r, headers, text_member(payload, "body"));
    // Writing a member by key throws on a string, number or array and would turn null into an
    // object, so such payloads are left alone and only the flags are returned.
    if (!payload.is_object()) return flags;
    payload["recipients"] = Json::object({{"to", r.to}, {"cc", r.cc}});
    // Without a parsed From address, a "sender" already in the payload stays.
    if (r.sender) payload["sender"] = *r.sender;
    payload["direct_message"] = flags.direct_message;
    payload["mentioned"] = flags.mentioned;
    return flags;
}

std::string parent_message_id(const Json& payload, const Json& headers) {
    // A string "in_reply_to" in the payload, even a blank one, hides the header.
    const std::string* reply = orvane_base::string_member(payload, "in_reply_to");
    const std::string_view s =
        reply ? std::string_view(*reply)
              : exact_header_text(headers, "in-reply-to").value_or(std::string_view());
    // A blank id does not end the search; it goes on to the references.
    if (std::string id = orvane_ident::message_id::unwrapped_trimmed(s); !id.empty()) return id;

    // A payload "references" of any type, null included, hides the header.
    const Json* refs = orvane_base::member(payload, "references");
    if (!refs) refs = exact_header_value(headers, "references");
    if (!refs) return {};
    const std::vector<std::string> list = orvane_store::meta::references_of(*refs);
    // References list the oldest mail first, so the last one is the direct parent.
    return list.empty() ? std::string() : orvane_ident::message_id::unwrapped_trimmed(list.back());
}

}  // namespace orvane_preprocess::headers
