// Exports over the mailbox store's files: bindings, private writes, the
// workspace pointer, board credentials, attachments and metadata paths.

#include <filesystem>

#include "base/json.hpp"
#include "convert.hpp"
#include "exports.hpp"
#include "store/attachments.hpp"
#include "store/binding.hpp"
#include "store/board.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/pointer.hpp"
#include "store/private_write.hpp"

namespace orvane_node {

namespace {

namespace fs = std::filesystem;
using orvane_store::StoreError;
using orvane_store::binding::BindingDoc;
using orvane_store::binding::BindingFile;

// native() gives the path as stored, with no conversion; on POSIX systems that is a std::string,
// which js_text can take.
Napi::Value js_path(Napi::Env env, const fs::path& path) {
    return js_text(env, path.native());
}

// The value, or the store error thrown as it displays.
template <typename T>
T value_or_throw(Napi::Env env, std::expected<T, StoreError> result) {
    // throw_failure does not return, so the dereference below is reached only with a value. The
    // result is taken by value so that its content can be moved out.
    if (!result) throw_failure(env, result.error().display());
    return std::move(*result);
}

// The counterpart of value_or_throw for store calls that have nothing to give back but success or
// failure.
void done_or_throw(Napi::Env env, const std::expected<void, StoreError>& result) {
    if (!result) throw_failure(env, result.error().display());
}

// The first three arguments: the home whose binding files are meant, then the
// system id and the address of one binding, read in that order.
struct AddressArgs {
    // The order of these fields matters twice: from fills them by position and the exports unpack
    // them by position. Swapping system_id and address would still compile, since both are
    // strings, and would name the wrong binding.
    BindingFile bindings;
    std::string system_id;
    std::string address;

    static AddressArgs from(const Napi::CallbackInfo& info) {
        // A braced list is evaluated left to right, so argument errors keep their order.
        return AddressArgs{BindingFile::at(text_arg(info, 0, "home")),
                           text_arg(info, 1, "system_id"), text_arg(info, 2, "address")};
    }
};

// The credentials file of the address named by the first three arguments.
fs::path creds_path_arg(const Napi::CallbackInfo& info) {
    // Reads arguments 0 to 2 and leaves the rest to the caller, so the board exports number their
    // own arguments from 3. The path is built in two steps: home, system id and address give the
    // directory, and the file is placed in that.
    const auto [bindings, system_id, address] = AddressArgs::from(info);
    return orvane_store::layout::board_creds_file(
        orvane_store::layout::address_dir(bindings.home, system_id, address));
}

}  // namespace

namespace js {

Napi::Value write_binding_json(const Napi::CallbackInfo& info) {
    const auto [bindings, system_id, address] = AddressArgs::from(info);
    const std::string json_text = text_arg(info, 3, "json_text");
    // The text is parsed before anything is written, so input that is refused never reaches the
    // write. The prefix on the error tells the caller that the argument was at fault, not the
    // disk.
    auto doc = BindingDoc::parse(json_text);
    if (!doc) {
        throw_failure(info.Env(), "binding is not a JSON object: " + doc.error().display());
    }
    return js_path(info.Env(),
                   value_or_throw(info.Env(), bindings.write(system_id, address, *doc)));
}

// Answers with the path the binding would have; nothing here checks that a file is there, so a
// result does not mean the binding exists.
Napi::Value binding_path(const Napi::CallbackInfo& info) {
    const auto [bindings, system_id, address] = AddressArgs::from(info);
    return js_path(info.Env(), bindings.path_for(system_id, address));
}

Napi::Value read_binding_json(const Napi::CallbackInfo& info) {
    const auto [bindings, system_id, address] = AddressArgs::from(info);
    // Two layers are taken off in turn: a store error throws here, and an empty document, which is
    // not an error, becomes null on the next line. Callers can so tell a failed read from a
    // binding that is not there.
    const auto doc = value_or_throw(info.Env(), bindings.read(system_id, address));
    if (!doc) return info.Env().Null();
    return js_text(info.Env(), doc->render());
}

Napi::Value scan_bindings_json(const Napi::CallbackInfo& info) {
    const BindingFile bindings = BindingFile::at(text_arg(info, 0, "home"));
    const std::string system_id = text_arg(info, 1, "system_id");
    // Started as an array, not as a default value, so that a scan with no finds gives "[]" and not
    // "null".
    orvane_base::Json all = orvane_base::Json::array();
    // The list from scan lives only for this loop, so each document's fields are moved into the
    // array instead of copied.
    for (auto& found : bindings.scan(system_id))
        all.push_back(std::move(found.doc.fields));
    return js_text(info.Env(), orvane_base::dump_compact(all));
}

Napi::Value write_private_text(const Napi::CallbackInfo& info) {
    const fs::path path = text_arg(info, 0, "path");
    const std::string text = text_arg(info, 1, "text");
    const bool ensure_dir = flag_arg(info, 2, "ensure_dir");
    // The flag picks between two store functions, and both end in a throw on failure. The first
    // also returns a value, which is dropped here so that the export gives undefined either way.
    if (ensure_dir) {
        value_or_throw(info.Env(), orvane_store::privately::write_text(path, text));
    } else {
        done_or_throw(info.Env(), orvane_store::write_private(path, text));
    }
    return info.Env().Undefined();
}

Napi::Value ensure_private_dir(const Napi::CallbackInfo& info) {
    const fs::path path = text_arg(info, 0, "path");
    done_or_throw(info.Env(), orvane_store::create_private_dirs(path));
    return info.Env().Undefined();
}

Napi::Value pointer_read_json(const Napi::CallbackInfo& info) {
    const fs::path path = text_arg(info, 0, "path");
    // The read gives a pointer or nothing and carries no error, so this export returns null where
    // read_binding_json might throw.
    const auto pointer = orvane_store::pointer::read(path);
    if (!pointer) return info.Env().Null();
    return js_text(info.Env(), pointer->render());
}

Napi::Value pointer_write_json(const Napi::CallbackInfo& info) {
    const fs::path path = text_arg(info, 0, "path");
    // The braces fill the struct in order, system id first, and also fix the order in which the
    // two arguments are checked.
    orvane_store::pointer::Pointer pointer{text_arg(info, 1, "system_id"),
                                           text_arg(info, 2, "email")};
    return js_path(info.Env(),
                   value_or_throw(info.Env(), orvane_store::pointer::write(path, pointer)));
}

Napi::Value board_creds_path(const Napi::CallbackInfo& info) {
    return js_path(info.Env(), creds_path_arg(info));
}

Napi::Value board_credential_token(const Napi::CallbackInfo& info) {
    // The path comes first so that errors in arguments 0 to 2 are reported before one in board_id.
    const fs::path path = creds_path_arg(info);
    const std::string board_id = text_arg(info, 3, "board_id");
    return js_optional_text(info.Env(), orvane_store::board::token(path, board_id));
}

// Takes the same first four arguments as the token lookup, so a credential stored here is looked
// up with the same address and board id. The result is the path from the store, not the token.
Napi::Value board_upsert_credential(const Napi::CallbackInfo& info) {
    const fs::path path = creds_path_arg(info);
    const std::string board_id = text_arg(info, 3, "board_id");
    const std::string gateway_url = text_arg(info, 4, "gateway_url");
    const std::string token = text_arg(info, 5, "token");
    return js_path(info.Env(), value_or_throw(info.Env(), orvane_store::board::upsert(
                                                              path, board_id, gateway_url, token)));
}

Napi::Value attachment_save_bytes(const Napi::CallbackInfo& info) {
    const fs::path mail_dir = text_arg(info, 0, "mail_dir");
    const std::string yyyymm = text_arg(info, 1, "yyyymm");
    const std::string message_id = text_arg(info, 2, "message_id");
    const std::string file_name = text_arg(info, 3, "file_name");
    // A std::string serves as a byte buffer here: it carries its length, so zero bytes inside the
    // attachment do not cut it short.
    const std::string bytes = bytes_arg(info, 4, "bytes");
    return js_path(info.Env(),
                   value_or_throw(info.Env(), orvane_store::attachments::save(
                                                  mail_dir, yyyymm, message_id, file_name, bytes)));
}

// Like attachment_save_bytes, except that the last argument is the path of an existing file. The
// content then need not be loaded into a JavaScript buffer first.
Napi::Value attachment_copy_from(const Napi::CallbackInfo& info) {
    const fs::path mail_dir = text_arg(info, 0, "mail_dir");
    const std::string yyyymm = text_arg(info, 1, "yyyymm");
    const std::string message_id = text_arg(info, 2, "message_id");
    const std::string file_name = text_arg(info, 3, "file_name");
    const fs::path source = text_arg(info, 4, "source");
    return js_path(info.Env(), value_or_throw(info.Env(), orvane_store::attachments::copy_from(
                                                              mail_dir, yyyymm, message_id,
                                                              file_name, source)));
}

// Works from the message id alone, without a mail directory. An id that gives no path is passed on
// as an absent value, not thrown as an error.
Napi::Value meta_rel_path(const Napi::CallbackInfo& info) {
    const std::string message_id = text_arg(info, 0, "message_id");
    return js_optional_text(info.Env(), orvane_store::meta::rel_path(message_id));
}

}  // namespace js

}  // namespace orvane_node
