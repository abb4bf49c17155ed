#pragma once
// The background tasks of the contact tool and the role calibrator: the
// tool's decisions, one signed gateway call over the blocking bridge, and the
// tool's reply as compact JSON. Neither ever fails: gateway refusals and
// unreachable gateways are inside the reply.

#include <cstdint>
#include <string>

namespace orvane_node {

// The arguments of toolManageContacts, in order.
struct ContactsTask {
    std::string base_url, api_key, identity, manager_address, action, address, direction,
        description;
    bool configured = false;
    uint64_t timeout_ms = 0;
};

// The arguments of toolRoleCalibrator, in order.
struct CalibratorTask {
    std::string base_url, api_key, identity, anchor;
    bool configured = false;
    uint64_t timeout_ms = 0;
};

// The refusal, or the call the tool asks for (signed for `identity`, no
// anchor) and the reply made of its answer.
std::string run_contacts_task(const ContactsTask& task);

// "not activated" without a call, or the reply of the welcome request
// (signed for `identity`, with `anchor` as the claim when not empty).
std::string run_calibrator_task(const CalibratorTask& task);

}  // namespace orvane_node
