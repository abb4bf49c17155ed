/*
 * Turns a contact request into a gateway call and the gateway's answer into a reply, passing a
 * ContactIntent between the steps. A request that fails a check leaves manage_contacts as a
 * finished JSON refusal, so there is no intent and no call to make. Otherwise the same intent goes
 * to call_for and later to finish, because the answer alone does not hold the address or direction
 * that the reply quotes. Both steps visit the variant, so a new kind of intent needs a branch in
 * each.
 */
#include "tools/contacts.hpp"

#include "base/percent.hpp"
#include "tools/reply.hpp"

namespace orvane_tools::contacts {

namespace {

constexpr std::string_view kKept = "-./@_~";

std::string encoded(std::string_view value) {
    return orvane_base::percent_encode(value, kKept);
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F in UTF-8).
bool has_control(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative, pass
        // the "< 0x20" test and get all non-ASCII text refused.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F. U+0085 (C2 85) is caught,
        // while a no-break space (C2 A0) and "é" (C3 A9) pass. The length test keeps the
        // look-ahead inside the text.
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

// Joins several lambdas into one callable, so std::visit picks the branch by the type of the
// alternative. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

}  // namespace

Json refusal(std::string_view message) {
    return reply::failure(message);
}

std::variant<ContactIntent, Json> manage_contacts(std::string_view action, std::string_view address,
                                                  std::string_view direction,
                                                  std::string_view description, bool configured,
                                                  std::string_view manager_address,
                                                  std::string_view email) {
    // The checks run from general to specific and the first that fails gives the reply: an unknown
    // action with an empty address is reported as an unknown action.
    if (!configured) return refusal("orvane not configured for this profile");
    const bool known =
        action == "check" || action == "add" || action == "remove" || action == "update";
    if (!known) return refusal("Unknown action: " + std::string(action));
    if (address.empty()) return refusal("address is required for " + std::string(action));
    if (has_control(address)) return refusal("address must not hold control characters");
    // Removal does not use the direction, so a bad one is no reason to refuse it.
    if (action != "remove" && has_control(direction)) {
        return refusal("direction must not hold control characters");
    }
    // A check may have an empty direction; only an update insists on one.
    if (action == "check") return Check{std::string(address), std::string(direction)};
    if (action == "remove") return Remove{std::string(address)};
    if (action == "update") {
        if (direction.empty()) return refusal("direction is required for update");
        return Update{std::string(address), std::string(direction)};
    }
    // Only "add" gets this far, and it alone needs the manager address.
    if (manager_address.empty()) {
        return refusal("No manager_address configured \u2014 cannot send approval request");
    }
    return RequestApproval{std::string(manager_address),
                           "[ORVane] Contact request: " + std::string(address),
                           approval_request_body(email, address, direction, description)};
}

std::string check_path(std::string_view email, std::string_view address,
                       std::string_view direction) {
    return "/api/v1/whitelists/check?domain_addr=" + encoded(email) + "&value=" + encoded(address) +
           "&direction=" + encoded(direction);
}

std::string entry_path(std::string_view email, std::string_view address) {
    return "/api/v1/whitelists?domain_addr=" + encoded(email) + "&value=" + encoded(address);
}

std::string approval_request_body(std::string_view email, std::string_view address,
                                  std::string_view direction, std::string_view description) {
    const std::string contact(address);
    const std::string dir(direction);
    std::string out = "Please add " + contact + " to " + std::string(email) +
                      "'s contacts with direction=" + dir + ".";
    // The description gets a line of its own, and that line is left out entirely when there is
    // none.
    if (!description.empty()) out += "\ndescription: " + std::string(description);
    // The command the manager has to send back repeats the same contact and direction as the
    // opening sentence, so what is read and what is approved agree. Change both places together.
    out +=
        "\n\nTo approve, reply to this email with the subject set exactly to:\n[CMD] add "
        "contact\nand the body:\nadd " +
        contact + " to my contacts with direction=" + dir;
    return out;
}

// The email names the domain address whose list is used in the check, remove and update paths. The
// approval request does not use it here, since its text was completed in manage_contacts.
Call call_for(const ContactIntent& intent, std::string_view email) {
    return std::visit(
        Overload{
            [&](const Check& c) {
                return Call{"GET", check_path(email, c.address, c.direction), std::nullopt};
            },
            [&](const RequestApproval& r) {
                Json body = Json::object();
                body["to"] = r.to;
                body["subject"] = r.subject;
                body["markdown"] = r.body;
                return Call{"POST", "/api/v1/send", orvane_base::dump_compact(body)};
            },
            [&](const Remove& r) {
                return Call{"DELETE", entry_path(email, r.address), std::nullopt};
            },
            [&](const Update& u) {
                Json body = Json::object();
                body["direction"] = u.direction;
                return Call{"PUT", entry_path(email, u.address), orvane_base::dump_compact(body)};
            },
        },
        intent);
}

std::optional<std::string> text(const Json& response, std::string_view key) {
    const std::string* value = orvane_base::string_member(response, key);
    // Empty text counts as missing, which lets failure fall through from one member to the next.
    if (!value || value->empty()) return std::nullopt;
    return *value;
}

std::string failure(int64_t status, const Json& response) {
    // For example, {"error":"","detail":"no such domain"} gives "no such domain", and an empty
    // object with status 502 gives "HTTP 502".
    if (auto error = text(response, "error")) return *error;
    if (auto detail = text(response, "detail")) return *detail;
    return "HTTP " + std::to_string(status);
}

Json checked(const Check& check, int64_t status, const Json& response) {
    // Only an answer says whether the address is listed: a refused or failed
    // check reported as "not listed" would send the agent asking for approval.
    if (status != 200) {
        return refusal("Failed to check " + check.address + ": " + failure(status, response));
    }
    const Json* listed = orvane_base::member(response, "whitelisted");
    // A missing member or one that is not a boolean counts as not listed; the type is tested
    // before the value is read.
    const bool in = listed && listed->is_boolean() && listed->get<bool>();
    Json out = reply::success();
    out["in_contacts"] = in;
    const auto answered = text(response, "direction");
    // The gateway's direction is used only for a listed address. If "both" was asked and the
    // answer says "in", a listed address reports "in" and an unlisted one reports "both".
    out["direction"] = in && answered ? *answered : check.direction;
    out["address"] = check.address;
    return out;
}

Json approval_sent(int64_t status, const Json& response, std::string_view manager) {
    if (status < 200 || status > 299) {
        return refusal("Failed to send approval request: " + failure(status, response));
    }
    Json out = reply::success();
    out["note"] = "Approval request sent to manager (" + std::string(manager) + ")";
    return out;
}

Json removed(const Remove& remove, int64_t status, const Json& response) {
    // Only 204 counts as removed. A 404 gets its own wording whatever the answer's error text
    // says.
    if (status == 204) return reply::success();
    if (status == 404) return refusal(remove.address + " not found in whitelist");
    return refusal("Failed to remove " + remove.address + ": " + failure(status, response));
}

Json updated(const Update& update, int64_t status, const Json& response) {
    if (status < 200 || status > 299) {
        return refusal("Failed to update " + update.address + ": " + failure(status, response));
    }
    Json out = reply::success();
    // The note quotes the direction that was requested; the answer is read only on failure.
    out["note"] = "direction updated to " + update.direction;
    return out;
}

// The intent must be the one the call was made from, as the replies quote its address and
// direction. The manager is used only for an approval request.
Json finish(const ContactIntent& intent, int64_t status, const Json& response,
            std::string_view manager) {
    return std::visit(
        Overload{
            [&](const Check& c) { return checked(c, status, response); },
            [&](const RequestApproval&) { return approval_sent(status, response, manager); },
            [&](const Remove& r) { return removed(r, status, response); },
            [&](const Update& u) { return updated(u, status, response); },
        },
        intent);
}

}  // namespace orvane_tools::contacts
