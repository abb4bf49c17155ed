// The generic HTTP exports: the host's own calls to the gateway (board tools,
// contact profiles, attachment downloads), with the headers it gives.

#include <optional>
#include <string>

#include "background.hpp"
#include "convert.hpp"
#include "core/http_args.hpp"
#include "registry.hpp"
#include "transport/blocking.hpp"

namespace orvane_node {

namespace {

namespace blocking = orvane_transport::blocking;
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

Napi::Value http_request(const Napi::CallbackInfo& info) {
    return run_in_background<std::string>(
        info.Env(), "httpRequest",
        [args = HttpArgs::from(info)]() -> std::expected<std::string, std::string> {
            const HttpConfig config = args.config();
            auto headers = header_pairs(args.headers_json);
            if (!headers) return std::unexpected(headers.error());
            return reply_json(
                blocking::request(config, args.method, args.path, args.body, *headers));
        },
        [](Napi::Env env, std::string& json) -> Napi::Value { return js_text(env, json); });
}

Napi::Value http_request_bytes(const Napi::CallbackInfo& info) {
    return run_in_background<RawResponse>(
        info.Env(), "httpRequestBytes",
        [args = HttpArgs::from(info)]() -> std::expected<RawResponse, std::string> {
            const HttpConfig config = args.config();
            auto headers = header_pairs(args.headers_json);
            if (!headers) return std::unexpected(headers.error());
            return blocking::request_bytes(config, args.method, args.path, args.body, *headers);
        },
        [](Napi::Env env, RawResponse& raw) -> Napi::Value {
            Napi::Object out = Napi::Object::New(env);
            out.Set("status", Napi::Number::New(env, raw.status));
            out.Set("body", Napi::Buffer<char>::Copy(env, raw.body.data(), raw.body.size()));
            return out;
        });
}

}  // namespace

ORVANE_EXPORT("httpRequest", http_request);
ORVANE_EXPORT("httpRequestBytes", http_request_bytes);

}  // namespace orvane_node
