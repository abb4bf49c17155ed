#include "registry.hpp"

#include <vector>

namespace orvane_node {

namespace {

struct Entry {
    const char* name;
    ExportFn fn;
};

// Function-local statics: filled by static constructors of other files in
// whatever order they run.
std::vector<Entry>& functions() {
    static std::vector<Entry> table;
    return table;
}

std::vector<ClassInit>& classes() {
    static std::vector<ClassInit> table;
    return table;
}

}  // namespace

Napi::Object init(Napi::Env env, Napi::Object exports) {
    for (const auto& e : functions()) {
        exports.Set(e.name, Napi::Function::New(env, e.fn, e.name));
    }
    // The classes come after the functions.
    for (const auto& c : classes())
        c(env, exports);
    return exports;
}

bool register_export(const char* js_name, ExportFn fn) {
    functions().push_back({js_name, fn});
    return true;
}

bool register_class(ClassInit init) {
    classes().push_back(init);
    return true;
}

}  // namespace orvane_node

static Napi::Object init_module(Napi::Env env, Napi::Object exports) {
    return orvane_node::init(env, exports);
}

NODE_API_MODULE(orvane, init_module)
