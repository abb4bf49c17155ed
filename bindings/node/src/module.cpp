// The module's whole surface in one table: the 35 functions in their declared
// order, then the two classes. Loading defines them on the exports object
// and does nothing else: no thread, runtime, file, socket or environment
// variable is touched.

#include <napi.h>

#include "exports.hpp"

namespace {

namespace js = orvane_node::js;
using Export = Napi::Value (*)(const Napi::CallbackInfo&);

// The name is used twice: as the key on the exports object and as the function's own name, which
// JavaScript shows in stack traces.
void define(Napi::Env env, Napi::Object exports, const char* name, Export fn) {
    exports.Set(name, Napi::Function::New(env, fn, name));
}

// Runs once for each environment that loads the module, so a worker thread gets its own functions
// and classes built from its own env. Nothing made here may be kept in a static, since a handle
// from one environment is not valid in another.
Napi::Object init(Napi::Env env, Napi::Object exports) {
    // Each JavaScript name is the camelCase form of the C++ name beside it. The compiler cannot
    // check the pairing, because every function has the same type: a wrong one builds and shows up
    // only when called. A name defined twice would keep just the later function.
    define(env, exports, "abiVersion", js::abi_version);
    define(env, exports, "capabilities", js::capabilities);
    define(env, exports, "anchorId", js::anchor_id);
    define(env, exports, "anchorHeader", js::anchor_header);
    define(env, exports, "threadRoot", js::thread_root);
    define(env, exports, "deriveAgentSystemId", js::derive_agent_system_id);
    define(env, exports, "chatId", js::chat_id);
    define(env, exports, "signV1", js::sign_v1);
    define(env, exports, "signV1Bytes", js::sign_v1_bytes);
    define(env, exports, "writeBindingJson", js::write_binding_json);
    define(env, exports, "bindingPath", js::binding_path);
    define(env, exports, "readBindingJson", js::read_binding_json);
    define(env, exports, "scanBindingsJson", js::scan_bindings_json);
    define(env, exports, "writePrivateText", js::write_private_text);
    define(env, exports, "ensurePrivateDir", js::ensure_private_dir);
    define(env, exports, "pointerReadJson", js::pointer_read_json);
    define(env, exports, "pointerWriteJson", js::pointer_write_json);
    define(env, exports, "boardCredsPath", js::board_creds_path);
    define(env, exports, "boardCredentialToken", js::board_credential_token);
    define(env, exports, "boardUpsertCredential", js::board_upsert_credential);
    define(env, exports, "searchIndexRow", js::search_index_row);
    define(env, exports, "searchMailJson", js::search_mail_json);
    define(env, exports, "attachmentSaveBytes", js::attachment_save_bytes);
    define(env, exports, "attachmentCopyFrom", js::attachment_copy_from);
    define(env, exports, "metaRelPath", js::meta_rel_path);
    define(env, exports, "toolSpecJson", js::tool_spec_json);
    // These two give their work to a background worker, unlike the store exports above, which do
    // their file work before they return.
    define(env, exports, "httpRequest", js::http_request);
    define(env, exports, "httpRequestBytes", js::http_request_bytes);
    define(env, exports, "toolRoleCalibrator", js::tool_role_calibrator);
    define(env, exports, "toolManageContacts", js::tool_manage_contacts);
    define(env, exports, "toolSendMail", js::tool_send_mail);
    define(env, exports, "toolOrvaneAddress", js::tool_orvane_address);
    define(env, exports, "toolEmailSummary", js::tool_email_summary);
    define(env, exports, "toolSetEmailSummary", js::tool_set_email_summary);
    define(env, exports, "ledgerLine", js::ledger_line);
    // The class helpers return finished constructors, so these are set directly; define takes a
    // plain callback and would not fit.
    exports.Set("PullService", js::pull_service_class(env));
    exports.Set("PullRegistry", js::pull_registry_class(env));
    return exports;
}

}  // namespace

// The macro makes init the entry point Node calls on load. Its first argument is a bare token, not
// a string, and it stands outside the namespace because it defines the entry symbols itself.
NODE_API_MODULE(orvane, init)
