#pragma once
// The functions behind the module's exports, one per JavaScript name, and the
// two classes; module.cpp puts them on the exports object in one table. Each
// converts its arguments, calls one operation and converts the result.

#include <napi.h>

namespace orvane_node::js {

// identity_exports.cpp: identity derivations, v1 signing, the shared contract.
Napi::Value abi_version(const Napi::CallbackInfo& info);
Napi::Value capabilities(const Napi::CallbackInfo& info);
Napi::Value anchor_id(const Napi::CallbackInfo& info);
Napi::Value anchor_header(const Napi::CallbackInfo& info);
Napi::Value thread_root(const Napi::CallbackInfo& info);
Napi::Value derive_agent_system_id(const Napi::CallbackInfo& info);
Napi::Value chat_id(const Napi::CallbackInfo& info);
Napi::Value sign_v1(const Napi::CallbackInfo& info);
Napi::Value sign_v1_bytes(const Napi::CallbackInfo& info);
Napi::Value tool_spec_json(const Napi::CallbackInfo& info);
Napi::Value ledger_line(const Napi::CallbackInfo& info);

// store_exports.cpp: the mailbox store's files.
Napi::Value write_binding_json(const Napi::CallbackInfo& info);
Napi::Value binding_path(const Napi::CallbackInfo& info);
Napi::Value read_binding_json(const Napi::CallbackInfo& info);
Napi::Value scan_bindings_json(const Napi::CallbackInfo& info);
Napi::Value write_private_text(const Napi::CallbackInfo& info);
Napi::Value ensure_private_dir(const Napi::CallbackInfo& info);
Napi::Value pointer_read_json(const Napi::CallbackInfo& info);
Napi::Value pointer_write_json(const Napi::CallbackInfo& info);
Napi::Value board_creds_path(const Napi::CallbackInfo& info);
Napi::Value board_credential_token(const Napi::CallbackInfo& info);
Napi::Value board_upsert_credential(const Napi::CallbackInfo& info);
Napi::Value attachment_save_bytes(const Napi::CallbackInfo& info);
Napi::Value attachment_copy_from(const Napi::CallbackInfo& info);
Napi::Value meta_rel_path(const Napi::CallbackInfo& info);

// search_exports.cpp: the mail index and mail search.
Napi::Value search_index_row(const Napi::CallbackInfo& info);
Napi::Value search_mail_json(const Napi::CallbackInfo& info);

// http_exports.cpp: the host's own gateway calls, as Promises.
Napi::Value http_request(const Napi::CallbackInfo& info);
Napi::Value http_request_bytes(const Napi::CallbackInfo& info);

// tool_exports.cpp and send_exports.cpp: the tools that wait on the gateway,
// as Promises that never reject.
Napi::Value tool_role_calibrator(const Napi::CallbackInfo& info);
Napi::Value tool_manage_contacts(const Napi::CallbackInfo& info);
Napi::Value tool_send_mail(const Napi::CallbackInfo& info);
Napi::Value tool_orvane_address(const Napi::CallbackInfo& info);

// summary_exports.cpp: the thread-summary tools.
Napi::Value tool_email_summary(const Napi::CallbackInfo& info);
Napi::Value tool_set_email_summary(const Napi::CallbackInfo& info);

// pull_classes.cpp: the constructors of the classes PullService and PullRegistry.
Napi::Function pull_service_class(Napi::Env env);
Napi::Function pull_registry_class(Napi::Env env);

}  // namespace orvane_node::js
