#pragma once
// Load-time registration of the module's exports. Each export file registers
// its functions with ORVANE_EXPORT; module initialisation defines them on the
// exports object. Registration only fills a table: no thread, file, socket or
// environment variable is touched at load.

#include <napi.h>

namespace orvane_node {

using ExportFn = Napi::Value (*)(const Napi::CallbackInfo&);
using ClassInit = void (*)(Napi::Env, Napi::Object exports);

bool register_export(const char* js_name, ExportFn fn);
bool register_class(ClassInit init);

}  // namespace orvane_node

#define ORVANE_EXPORT(js_name, fn)                          \
    [[maybe_unused]] static const bool orvane_export_##fn = \
        ::orvane_node::register_export(js_name, fn)

#define ORVANE_CLASS(init) \
    [[maybe_unused]] static const bool orvane_class_##init = ::orvane_node::register_class(init)
