// The agent tools that wait on the gateway, as Promise exports: the address
// tool, the contact whitelist and the role calibrator. Each copies its
// arguments here, runs its task on a worker and resolves with the reply JSON;
// none rejects, since every failure is inside the reply.

#include "background.hpp"
#include "convert.hpp"
#include "core/address_task.hpp"
#include "core/contact_tasks.hpp"
#include "exports.hpp"

namespace orvane_node {

namespace {

template <class Task>
Napi::Value run_tool(Napi::Env env, const char* name, Task task, std::string (*run)(const Task&)) {
    return run_in_background<std::string>(
        env, name,
        [task = std::move(task), run]() -> std::expected<std::string, std::string> {
            return run(task);
        },
        [](Napi::Env env, std::string& json) -> Napi::Value { return js_text(env, json); });
}

}  // namespace

namespace js {

Napi::Value tool_orvane_address(const Napi::CallbackInfo& info) {
    AddressTask task{text_arg(info, 0, "action"),         text_arg(info, 1, "email"),
                     text_arg(info, 2, "code"),           text_arg(info, 3, "gateway_url"),
                     text_arg(info, 4, "home"),           text_arg(info, 5, "profile_dir"),
                     text_arg(info, 6, "address_model"),  text_arg(info, 7, "agent_system_id"),
                     text_arg(info, 8, "workspace_path"), text_arg(info, 9, "env_gateway_url"),
                     text_arg(info, 10, "now"),           count_arg(info, 11, "timeout_ms")};
    return run_tool(info.Env(), "toolOrvaneAddress", std::move(task), run_address_task);
}

Napi::Value tool_manage_contacts(const Napi::CallbackInfo& info) {
    ContactsTask task{text_arg(info, 0, "base_url"),   text_arg(info, 1, "api_key"),
                      text_arg(info, 2, "identity"),   text_arg(info, 3, "manager_address"),
                      text_arg(info, 4, "action"),     text_arg(info, 5, "address"),
                      text_arg(info, 6, "direction"),  text_arg(info, 7, "description"),
                      flag_arg(info, 8, "configured"), count_arg(info, 9, "timeout_ms")};
    return run_tool(info.Env(), "toolManageContacts", std::move(task), run_contacts_task);
}

Napi::Value tool_role_calibrator(const Napi::CallbackInfo& info) {
    CalibratorTask task{text_arg(info, 0, "base_url"),   text_arg(info, 1, "api_key"),
                        text_arg(info, 2, "identity"),   text_arg(info, 3, "anchor"),
                        flag_arg(info, 4, "configured"), count_arg(info, 5, "timeout_ms")};
    return run_tool(info.Env(), "toolRoleCalibrator", std::move(task), run_calibrator_task);
}

}  // namespace js

}  // namespace orvane_node
