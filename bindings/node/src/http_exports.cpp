// The generic HTTP exports: the host's own calls to the gateway (board tools,
// contact profiles, attachment downloads), with the headers it gives.

#include <optional>
#include <string>

#include "background.hpp"
#include "convert.hpp"
#include "core/http_args.hpp"
#include "exports.hpp"
#include "transport/blocking.hpp"

namespace orvane_node {

namespace {

namespace blocking = orvane_transport::blocking;
using orvane_transport::http::Headers;
using orvane_transport::http::HttpConfig;
using orvane_transport::http::RawResponse;

// The arguments of both exports, copied on the JavaScript thread.
struct HttpArgs {
    std::string base_url;
    std::string method;
    std::string path;
    std::optional<std::string> body;
    std::string headers_json;
    uint64_t timeout_ms;

    static HttpArgs from(const Napi::CallbackInfo& info) {
        return HttpArgs{text_arg(info, 0, "base_url"),     text_arg(info, 1, "method"),
                        text_arg(info, 2, "path"),         optional_bytes_arg(info, 3, "body"),
                        text_arg(info, 4, "headers_json"), count_arg(info, 5, "timeout_ms")};
    }

    HttpConfig config() const { return HttpConfig::make(base_url).with_timeout_ms(timeout_ms); }
};

// Both exports: the arguments copied here, then on a worker the headers read
// and `call` run with the config, the arguments and the headers.
template <class Result, class Call>
Napi::Value run_http(const Napi::CallbackInfo& info, const char* name, Call call,
                     typename BackgroundTask<Result>::ToJs to_js) {
    return run_in_background<Result>(
        info.Env(), name,
        [args = HttpArgs::from(info), call]() -> std::expected<Result, std::string> {
            const HttpConfig config = args.config();
            auto headers = header_pairs(args.headers_json);
            if (!headers) return std::unexpected(headers.error());
            return call(config, args, *headers);
        },
        std::move(to_js));
}

}  // namespace

namespace js {

Napi::Value http_request(const Napi::CallbackInfo& info) {
    return run_http<std::string>(
        info, "httpRequest",
        [](const HttpConfig& config, const HttpArgs& args, const Headers& headers) {
            return reply_json(
                blocking::request(config, args.method, args.path, args.body, headers));
        },
        [](Napi::Env env, std::string& json) -> Napi::Value { return js_text(env, json); });
}

Napi::Value http_request_bytes(const Napi::CallbackInfo& info) {
    return run_http<RawResponse>(
        info, "httpRequestBytes",
        [](const HttpConfig& config, const HttpArgs& args, const Headers& headers) {
            return blocking::request_bytes(config, args.method, args.path, args.body, headers);
        },
        [](Napi::Env env, RawResponse& raw) -> Napi::Value {
            Napi::Object out = Napi::Object::New(env);
            out.Set("status", Napi::Number::New(env, raw.status));
            out.Set("body", Napi::Buffer<char>::Copy(env, raw.body.data(), raw.body.size()));
            return out;
        });
}

}  // namespace js

}  // namespace orvane_node
