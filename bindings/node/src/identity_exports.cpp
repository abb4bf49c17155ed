// Exports over identity derivations, v1 signing and the shared contract.

#include <utility>
#include <vector>

#include "auth/sign.hpp"
#include "contract/contract.hpp"
#include "convert.hpp"
#include "core/ledger_lines.hpp"
#include "exports.hpp"
#include "ident/ident.hpp"

namespace orvane_node {

namespace {

// One text for three checks: the outer value, each inner value and each element read. A caller
// sees the same message at whichever level the shape is wrong.
constexpr const char* kPairsWanted = "argument 1 (bindings) must be an array of arrays of strings";

// Element `i` of an inner array as text, "" when it is missing.
std::string pair_element(Napi::Env env, const Napi::Array& inner, uint32_t i) {
    // The length is tested before the read because a slot past the end would come back as
    // undefined and fail the string check. So ["a"] gives "a" and "", and [] gives two empty
    // strings, while an undefined stored inside the array still throws.
    if (i >= inner.Length()) return {};
    const Napi::Value v = inner.Get(i);
    if (!v.IsString()) {
        throw_invalid_arg(env, kPairsWanted);
    }
    return v.As<Napi::String>().Utf8Value();
}

// Shared by both signing exports, so they answer in the same shape: null when the signer gives
// nothing, else [timestamp, signature], both as text. Callers unpack by position, so the order
// must stay.
Napi::Value signature_result(Napi::Env env, const std::optional<orvane_auth::V1Signature>& sig) {
    if (!sig) return env.Null();
    Napi::Array out = Napi::Array::New(env, 2);
    out.Set(0u, js_text(env, sig->timestamp));
    out.Set(1u, js_text(env, sig->signature));
    return out;
}

}  // namespace

namespace js {

// Gives [major, minor] as two numbers rather than one dotted text, so a caller can compare them
// without parsing.
Napi::Value abi_version(const Napi::CallbackInfo& info) {
    const auto v = orvane_contract::abi_version();
    Napi::Array out = Napi::Array::New(info.Env(), 2);
    out.Set(0u, Napi::Number::New(info.Env(), v.major));
    out.Set(1u, Napi::Number::New(info.Env(), v.minor));
    return out;
}

// Builds a new array on each call, in the order of kCapabilities, so a caller that changes its
// copy does not affect the next one.
Napi::Value capabilities(const Napi::CallbackInfo& info) {
    Napi::Array out = Napi::Array::New(info.Env(), kCapabilities.size());
    for (uint32_t i = 0; i < kCapabilities.size(); ++i) {
        out.Set(i, js_text(info.Env(), kCapabilities[i]));
    }
    return out;
}

// The arguments are read in separate statements, which fixes their order: when both are bad, the
// error names email.
Napi::Value anchor_id(const Napi::CallbackInfo& info) {
    const std::string email = text_arg(info, 0, "email");
    const std::string anchor = text_arg(info, 1, "anchor");
    return js_text(info.Env(), orvane_ident::anchor_id(email, anchor));
}

// Turns the JavaScript array of arrays into native pairs, in the same order, before the header is
// built. The whole input is checked first, so one bad entry anywhere throws and no partial header
// comes back. An empty outer array is accepted and passes on an empty list.
Napi::Value anchor_header(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Napi::Value v = arg(info, 0);
    if (!v.IsArray()) {
        throw_invalid_arg(env, kPairsWanted);
    }
    const auto outer = v.As<Napi::Array>();
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(outer.Length());
    for (uint32_t i = 0; i < outer.Length(); ++i) {
        const Napi::Value inner = outer.Get(i);
        if (!inner.IsArray()) {
            throw_invalid_arg(env, kPairsWanted);
        }
        const auto arr = inner.As<Napi::Array>();
        // Elements after the second are not looked at: ["a", "b", "c"] is taken as ("a", "b"). The
        // two calls may run in either order, which does not show, since both throw the same text.
        pairs.emplace_back(pair_element(env, arr, 0), pair_element(env, arr, 1));
    }
    return js_text(env, orvane_ident::anchor_header(pairs));
}

Napi::Value thread_root(const Napi::CallbackInfo& info) {
    const std::string payload_json = text_arg(info, 0, "payload_json");
    const std::string headers_json = text_arg(info, 1, "headers_json");
    // Both arguments have been read as text by now, so a headers argument of the wrong type is
    // reported before bad JSON in the payload. Between two bad JSON texts, the payload's error
    // wins. The name passed along tells the parser which of the two it is reading.
    auto payload = orvane_base::parse_json_named(payload_json, "payload");
    if (!payload) throw_failure(info.Env(), payload.error());
    auto headers = orvane_base::parse_json_named(headers_json, "headers");
    if (!headers) throw_failure(info.Env(), headers.error());
    return js_text(info.Env(), orvane_ident::thread_root(*payload, *headers));
}

Napi::Value derive_agent_system_id(const Napi::CallbackInfo& info) {
    const std::string home = text_arg(info, 0, "agent_home");
    const std::string fingerprint = text_arg(info, 1, "hardware_fingerprint");
    auto id = orvane_ident::derive_agent_system_id(home, fingerprint);
    // The error is a value of its own type, not text, so it goes through display before it is
    // thrown. throw_failure does not come back, which is why the id can be dereferenced below
    // without another check.
    if (!id) throw_failure(info.Env(), orvane_ident::display(id.error()));
    return js_text(info.Env(), *id);
}

Napi::Value chat_id(const Napi::CallbackInfo& info) {
    const std::string root = text_arg(info, 0, "root");
    const std::string anchor = text_arg(info, 1, "anchor");
    return js_text(info.Env(), orvane_ident::chat_id_for(root, anchor));
}

// The timestamp comes from the caller and no clock is read here. A request must therefore be sent
// with the timestamp from the returned pair, next to the signature made for it.
Napi::Value sign_v1(const Napi::CallbackInfo& info) {
    const std::string key = text_arg(info, 0, "api_key");
    const std::string method = text_arg(info, 1, "method");
    const std::string path = text_arg(info, 2, "path");
    const std::string body = text_arg(info, 3, "body");
    const int64_t ts = i64_arg(info, 4, "timestamp_ms");
    return signature_result(info.Env(), orvane_auth::sign_v1(key, method, path, body, ts));
}

Napi::Value sign_v1_bytes(const Napi::CallbackInfo& info) {
    const std::string key = text_arg(info, 0, "api_key");
    const std::string method = text_arg(info, 1, "method");
    const std::string path = text_arg(info, 2, "path");
    // The one difference from sign_v1: the body is read as bytes, not text, and then goes to the
    // same signer. It serves bodies that are not valid text, such as a file's contents.
    const std::string body = bytes_arg(info, 3, "body");
    const int64_t ts = i64_arg(info, 4, "timestamp_ms");
    return signature_result(info.Env(), orvane_auth::sign_v1(key, method, path, body, ts));
}

Napi::Value tool_spec_json(const Napi::CallbackInfo& info) {
    return js_text(info.Env(), orvane_contract::tool_spec_json());
}

Napi::Value ledger_line(const Napi::CallbackInfo& info) {
    const std::string name = text_arg(info, 0, "name");
    const std::string fields = text_arg(info, 1, "fields_json");
    // The namespace is spelled out because a plain ledger_line would find this export itself,
    // which hides the outer function of the same name.
    auto line = orvane_node::ledger_line(name, fields);
    if (!line) throw_failure(info.Env(), line.error());
    return js_text(info.Env(), *line);
}

}  // namespace js

}  // namespace orvane_node
