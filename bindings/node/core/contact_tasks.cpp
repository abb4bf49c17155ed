/*
 * Runs the contact tool and the role calibrator as blocking tasks that share one path. The tool's
 * own code decides whether a call may be made, caller builds the identity, orvane_gateway::request
 * sends the call, and the tool's code turns status and fields into the reply. A refusal returns
 * before the gateway is contacted. The tasks share no state: what they need comes in the argument
 * struct.
 */
#include "core/contact_tasks.hpp"

#include <optional>
#include <variant>

#include "base/json.hpp"
#include "gateway/call.hpp"
#include "tools/calibrator.hpp"
#include "tools/contacts.hpp"

namespace orvane_node {

namespace http = orvane_transport::http;

namespace {

// Whom the tool's call is made for: no home and no agent-system id, so the
// anchor, when not empty, is the claim.
orvane_gateway::Identity caller(const std::string& base_url, const std::string& api_key,
                                const std::string& identity, const std::string& anchor,
                                uint64_t timeout_ms) {
    // Designated initializers must keep the order in which Identity declares its fields, and a
    // field left out gets its default.
    return orvane_gateway::Identity{.base_url = base_url,
                                    .api_key = api_key,
                                    .identity = identity,
                                    .anchor = anchor,
                                    .timeout_ms = timeout_ms};
}

}  // namespace

std::string run_contacts_task(const ContactsTask& task) {
    namespace contacts = orvane_tools::contacts;
    auto made =
        contacts::manage_contacts(task.action, task.address, task.direction, task.description,
                                  task.configured, task.manager_address, task.identity);
    // A Json in the variant is already the finished reply. The std::get below relies on the intent
    // being the only other alternative.
    if (auto* refused = std::get_if<orvane_base::Json>(&made)) {
        return orvane_base::dump_compact(*refused);
    }
    // This refers into made, which therefore has to stay alive and unchanged until finish has used
    // the intent.
    const auto& intent = std::get<contacts::ContactIntent>(made);
    const contacts::Call call = contacts::call_for(intent, task.identity);
    // A failed exchange is status 0 with no fields.
    const http::Reply reply = orvane_gateway::request(
        caller(task.base_url, task.api_key, task.identity, "", task.timeout_ms), call.method,
        call.path, call.body);
    return orvane_base::dump_compact(
        contacts::finish(intent, reply.status, reply.fields, task.manager_address));
}

std::string run_calibrator_task(const CalibratorTask& task) {
    namespace calibrator = orvane_tools::calibrator;
    // Checked before an identity is built, so a missing activation costs no request.
    if (!calibrator::may_call(task.configured, task.api_key)) {
        return orvane_base::dump_compact(calibrator::not_activated());
    }
    const http::Reply reply = orvane_gateway::request(
        caller(task.base_url, task.api_key, task.identity, task.anchor, task.timeout_ms), "POST",
        calibrator::kWelcomePath, calibrator::welcome_body());
    // An unreachable gateway also ends up here, as status 0 without fields, so envelope has to
    // give a reply for that too.
    return orvane_base::dump_compact(calibrator::envelope(reply.status, reply.fields));
}

}  // namespace orvane_node
