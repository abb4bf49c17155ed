/*
 * Carries one action of the address tool from plain arguments to a compact JSON text.
 * run_address_task packs its arguments into a Request and a Host and hands them to
 * address::lifecycle together with an ActivateCode, the adapter through which a code is redeemed.
 * That adapter builds the body, sends a POST and folds the gateway's answer into one object with a
 * numeric status. A failed exchange comes back as status 0 in that object, not as an exception or
 * a separate error type.
 */
#include "core/address_task.hpp"

#include "base/text.hpp"
#include "gateway/call.hpp"
#include "ident/ident.hpp"

namespace orvane_node {

namespace http = orvane_transport::http;
using orvane_base::Json;

std::string ActivateCode::body(std::string_view code, std::string_view email,
                               std::string_view workspace_path) {
    Json out = Json::object();
    out["code"] = code;
    out["email_address"] = orvane_base::to_lower(orvane_base::trim(email));
    // A path of only whitespace counts as blank, so "  " leaves anchor_id out.
    if (!orvane_base::trim(workspace_path).empty()) {
        // anchor_id gets the email and path as they were passed in, not the trimmed, lower-cased
        // address sent above.
        out["anchor_id"] = orvane_ident::anchor_id(email, workspace_path);
    }
    return orvane_base::dump_compact(out);
}

Json ActivateCode::activate(std::string_view code, std::string_view email,
                            std::string_view gateway_url, std::string_view agent_system_id,
                            std::string_view workspace_path) {
    const std::string payload = body(code, email, workspace_path);
    // No key yet, no anchor, no home: the headers are Accept and, for a
    // non-blank agent-system id, X-Agent-System-Id with the trimmed id.
    const orvane_gateway::Identity who{
        .base_url = std::string(gateway_url),
        .agent_system_id = std::string(orvane_base::trim(agent_system_id)),
        .timeout_ms = timeout_ms_};
    auto raw = orvane_gateway::exchange(who, "POST", kActivatePath, payload);
    if (!raw) {
        // Nothing was sent, so the code is still good; but trying again with
        // the same URL or header cannot help, unlike an unreachable gateway.
        if (raw.error().refused) {
            return Json{{"status", 0}, {"error", raw.error().message}, {"not_sent", true}};
        }
        // Other failures carry neither an error text nor not_sent, which is how a caller tells
        // them from a refusal.
        return Json{{"status", 0}};
    }
    const http::Reply reply = http::normalise(*raw);
    // An answer whose fields are no object is replaced by an empty one, so setting a member by
    // name below works in either case.
    Json out = reply.fields.is_object() ? reply.fields : Json::object();
    // Set after the fields are taken over, so the HTTP status wins over a "status" member in the
    // answer.
    out["status"] = reply.status;
    return out;
}

std::string run_address_task(const AddressTask& task) {
    namespace address = orvane_tools::address;
    const address::Request request{task.action, task.email, task.code, task.gateway_url};
    const address::Host host{task.home,
                             task.profile_dir,
                             task.address_model,
                             task.agent_system_id,
                             task.workspace_path,
                             task.env_gateway_url,
                             task.now};
    ActivateCode activation(task.timeout_ms);
    address::Outcome outcome = address::lifecycle(request, host, activation);
    Json out = Json::object();
    out["value"] = std::move(outcome.value);
    // Json() is null, so the key is present even when there is no binding to report.
    out["added"] = outcome.added ? std::move(*outcome.added) : Json();
    out["removed"] = outcome.removed ? std::move(*outcome.removed) : Json();
    if (outcome.unsaved) out["unsaved"] = std::move(*outcome.unsaved);
    return orvane_base::dump_compact(out);
}

}  // namespace orvane_node
