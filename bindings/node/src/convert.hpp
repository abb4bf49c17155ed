#pragma once
// Argument conversion and result shapes at the JavaScript boundary.
//
// Arguments are positional; a missing one counts as undefined, which only an
// optional argument accepts. A wrong type throws a TypeError (code
// "InvalidArg") before the operation runs. A failed operation throws an Error
// whose message is the failure text and whose `code` is "GenericFailure".

#include <napi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_node {

// Argument `index`, or undefined past the last one given.
Napi::Value arg(const Napi::CallbackInfo& info, size_t index);

std::string text_arg(const Napi::CallbackInfo& info, size_t index, const char* name);
bool flag_arg(const Napi::CallbackInfo& info, size_t index, const char* name);
int64_t i64_arg(const Napi::CallbackInfo& info, size_t index, const char* name);
uint32_t count_arg(const Napi::CallbackInfo& info, size_t index, const char* name);
// A copy of the Buffer's bytes.
std::string bytes_arg(const Napi::CallbackInfo& info, size_t index, const char* name);
// A Buffer, or null/undefined for none.
std::optional<std::string> optional_bytes_arg(const Napi::CallbackInfo& info, size_t index,
                                              const char* name);

// The TypeError of an unusable argument.
[[noreturn]] void throw_invalid_arg(Napi::Env env, const std::string& message);

// The Error of a failed operation, to throw or to reject a Promise with.
Napi::Error failure(Napi::Env env, std::string_view message);
[[noreturn]] void throw_failure(Napi::Env env, std::string_view message);

// A JavaScript string from UTF-8, ill-formed bytes replaced by U+FFFD.
Napi::String js_text(Napi::Env env, std::string_view text);
// The text, or null.
Napi::Value js_optional_text(Napi::Env env, const std::optional<std::string>& text);

}  // namespace orvane_node
