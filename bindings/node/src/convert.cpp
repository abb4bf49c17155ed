#include "convert.hpp"

#include "base/text.hpp"

namespace orvane_node {

namespace {

// index counts from 0 but the message from 1, so index 0 with the name "path" reads "argument 1
// (path) must be a string".
[[noreturn]] void throw_type(Napi::Env env, size_t index, const char* name, const char* wanted) {
    throw_invalid_arg(env, std::string("argument ") + std::to_string(index + 1) + " (" + name +
                               ") must be " + wanted);
}

// Node takes every view of an ArrayBuffer for a Buffer, a DataView too, whose
// bytes it then cannot hand over; typed arrays alone are taken, as their bytes.
bool is_bytes(const Napi::Value& v) {
    return v.IsBuffer() && v.IsTypedArray();
}

}  // namespace

// The undefined given for a missing argument fails the type check of a required reader, so it is
// reported like a wrong type.
Napi::Value arg(const Napi::CallbackInfo& info, size_t index) {
    return index < info.Length() ? info[index] : info.Env().Undefined();
}

std::string text_arg(const Napi::CallbackInfo& info, size_t index, const char* name) {
    const Napi::Value v = arg(info, index);
    if (!v.IsString()) throw_type(info.Env(), index, name, "a string");
    // Lone surrogates of a JavaScript string arrive as U+FFFD.
    return v.As<Napi::String>().Utf8Value();
}

bool flag_arg(const Napi::CallbackInfo& info, size_t index, const char* name) {
    const Napi::Value v = arg(info, index);
    if (!v.IsBoolean()) throw_type(info.Env(), index, name, "a boolean");
    return v.As<Napi::Boolean>().Value();
}

int64_t i64_arg(const Napi::CallbackInfo& info, size_t index, const char* name) {
    const Napi::Value v = arg(info, index);
    if (!v.IsNumber()) throw_type(info.Env(), index, name, "a number");
    // A fraction is cut off, and NaN and the infinities arrive as 0.
    return v.As<Napi::Number>().Int64Value();
}

uint32_t count_arg(const Napi::CallbackInfo& info, size_t index, const char* name) {
    const Napi::Value v = arg(info, index);
    if (!v.IsNumber()) throw_type(info.Env(), index, name, "a number");
    // Only the type is checked; the value follows JavaScript's ToUint32, so 2.7 arrives as 2 and
    // -1 as 4294967295.
    return v.As<Napi::Number>().Uint32Value();
}

std::string bytes_arg(const Napi::CallbackInfo& info, size_t index, const char* name) {
    const Napi::Value v = arg(info, index);
    if (!is_bytes(v)) throw_type(info.Env(), index, name, "a Buffer");
    const auto buffer = v.As<Napi::Buffer<char>>();
    return std::string(buffer.Data(), buffer.Length());
}

std::optional<std::string> optional_bytes_arg(const Napi::CallbackInfo& info, size_t index,
                                              const char* name) {
    const Napi::Value v = arg(info, index);
    if (v.IsNull() || v.IsUndefined()) return std::nullopt;
    if (!is_bytes(v)) throw_type(info.Env(), index, name, "a Buffer, null or undefined");
    const auto buffer = v.As<Napi::Buffer<char>>();
    return std::string(buffer.Data(), buffer.Length());
}

void throw_invalid_arg(Napi::Env env, const std::string& message) {
    Napi::TypeError error = Napi::TypeError::New(env, message);
    error.Set("code", Napi::String::New(env, "InvalidArg"));
    throw error;
}

Napi::Error failure(Napi::Env env, std::string_view message) {
    // Failure texts may hold ill-formed bytes, so they are repaired before they become a
    // JavaScript string.
    Napi::Error error = Napi::Error::New(env, orvane_base::lossy_utf8(message));
    error.Set("code", Napi::String::New(env, "GenericFailure"));
    return error;
}

void throw_failure(Napi::Env env, std::string_view message) {
    throw failure(env, message);
}

Napi::String js_text(Napi::Env env, std::string_view text) {
    // Only ill-formed text pays for a repaired copy. The size is passed because a string_view need
    // not end in a zero byte.
    if (orvane_base::is_valid_utf8(text)) return Napi::String::New(env, text.data(), text.size());
    const std::string repaired = orvane_base::lossy_utf8(text);
    return Napi::String::New(env, repaired);
}

Napi::Value js_optional_text(Napi::Env env, const std::optional<std::string>& text) {
    if (!text) return env.Null();
    return js_text(env, *text);
}

}  // namespace orvane_node
