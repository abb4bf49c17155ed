// toolSendMail: the send tool as a Promise. The arguments are copied here;
// the send (uploads, attempts and the waits between them) runs on a worker
// thread, and the Promise resolves with its reply, never rejecting.

#include <chrono>
#include <filesystem>
#include <thread>

#include "background.hpp"
#include "base/json.hpp"
#include "convert.hpp"
#include "exports.hpp"
#include "http_sender.hpp"
#include "tools/send/send.hpp"

namespace orvane_node {

namespace {

namespace fs = std::filesystem;
using orvane_base::Json;

// The 23 arguments, in order, then the optional milliseconds a second of
// waiting between attempts lasts (1000 when not given; tests make it 0).
struct SendMailArgs {
    std::string base_url, api_key, identity, mail_dir, binding_dir;
    bool configured, has_api_key;
    std::string base_email, domain, persona;
    bool persona_approved;
    std::string agent_header, reply_to, to_json, cc_json, subject, body, attachments_json,
        roots_json, cwd;
    bool save_snapshots;
    std::string now;
    uint64_t timeout_ms;
    uint64_t ms_per_second;

    static SendMailArgs from(const Napi::CallbackInfo& info) {
        // A braced list is evaluated left to right, so argument errors keep their order.
        return SendMailArgs{
            text_arg(info, 0, "base_url"),
            text_arg(info, 1, "api_key"),
            text_arg(info, 2, "identity"),
            text_arg(info, 3, "mail_dir"),
            text_arg(info, 4, "binding_dir"),
            flag_arg(info, 5, "configured"),
            flag_arg(info, 6, "has_api_key"),
            text_arg(info, 7, "base_email"),
            text_arg(info, 8, "domain"),
            text_arg(info, 9, "persona"),
            flag_arg(info, 10, "persona_approved"),
            text_arg(info, 11, "agent_header"),
            text_arg(info, 12, "reply_to"),
            text_arg(info, 13, "to_json"),
            text_arg(info, 14, "cc_json"),
            text_arg(info, 15, "subject"),
            text_arg(info, 16, "body"),
            text_arg(info, 17, "attachments_json"),
            text_arg(info, 18, "roots_json"),
            text_arg(info, 19, "cwd"),
            flag_arg(info, 20, "save_snapshots"),
            text_arg(info, 21, "now"),
            count_arg(info, 22, "timeout_ms"),
            arg(info, 23).IsUndefined() ? 1000 : count_arg(info, 23, "wait_ms_per_second"),
        };
    }
};

// The search roots: a JSON array of strings; anything else, or one element
// of another type, gives the empty list.
std::vector<std::string> text_list(std::string_view json) {
    const auto value = orvane_base::parse_json(json);
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (const Json& element : *value) {
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::string run_send(const SendMailArgs& a) {
    orvane_tools::send::Send req;
    req.mail_dir = a.mail_dir;
    req.binding_dir = a.binding_dir;
    req.configured = a.configured;
    req.has_api_key = a.has_api_key;
    req.base_email = a.base_email;
    req.domain = a.domain;
    if (!a.persona.empty()) req.persona = a.persona;
    req.persona_approved = a.persona_approved;
    req.agent_header = a.agent_header;
    if (!a.reply_to.empty()) req.reply_to = a.reply_to;
    // Text that is not JSON is JSON null: the send decides what that means.
    req.to = orvane_base::parse_json(a.to_json).value_or(nullptr);
    req.cc = orvane_base::parse_json(a.cc_json).value_or(nullptr);
    req.subject = a.subject;
    req.body = a.body;
    if (auto attachments = orvane_tools::send::attachment_list(a.attachments_json)) {
        req.attachments = std::move(*attachments);
    } else {
        req.unreadable_attachments = std::move(attachments.error());
    }
    for (std::string& root : text_list(a.roots_json))
        req.roots.emplace_back(std::move(root));
    if (a.cwd.empty()) {
        std::error_code ec;
        req.cwd = fs::current_path(ec);  // the empty path when it cannot be told
    } else {
        req.cwd = a.cwd;
    }
    req.save_snapshots = a.save_snapshots;
    req.now = a.now;
    const uint64_t ms_per_second = a.ms_per_second;
    req.sleep = [ms_per_second](uint64_t seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(seconds * ms_per_second));
    };
    HttpSender sender(a.base_url, a.api_key, a.identity, a.timeout_ms);
    return orvane_base::dump_compact(orvane_tools::send::send(sender, req));
}

}  // namespace

namespace js {

Napi::Value tool_send_mail(const Napi::CallbackInfo& info) {
    return run_in_background<std::string>(
        info.Env(), "toolSendMail",
        [args = SendMailArgs::from(info)]() -> std::expected<std::string, std::string> {
            return run_send(args);
        },
        [](Napi::Env env, std::string& json) -> Napi::Value { return js_text(env, json); });
}

}  // namespace js

}  // namespace orvane_node
