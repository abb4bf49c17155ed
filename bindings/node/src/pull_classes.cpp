// The classes PullService and PullRegistry: thin wrappers over the pull
// service and the registry. Each native object is owned by its JavaScript
// object and released when the garbage collector finalises it (or the
// environment shuts down), which closes an open event stream.
//
// Both run on the JavaScript thread and block it: `advance` can take minutes.

#include <memory>
#include <optional>

#include "convert.hpp"
#include "exports.hpp"
#include "pull/service/config.hpp"
#include "pull/service/hosted.hpp"
#include "pull/service/pull_registry.hpp"

namespace orvane_node {

namespace {

namespace service = orvane_pull::service;
using Service = service::HostedService;

void done_or_throw(Napi::Env env, const std::expected<void, orvane_pull::PullError>& result) {
    if (!result) throw_failure(env, result.error().display());
}

service::ServiceConfig config_or_throw(Napi::Env env, const std::string& config_json) {
    auto config = service::config_from_json(config_json);
    if (!config) throw_failure(env, config.error().display());
    return std::move(*config);
}

class PullServiceClass : public Napi::ObjectWrap<PullServiceClass> {
  public:
    static Napi::Function define(Napi::Env env) {
        return DefineClass(env, "PullService",
                           {
                               StaticMethod<&PullServiceClass::scripted>("scripted"),
                               InstanceMethod<&PullServiceClass::advance>("advance"),
                               InstanceMethod<&PullServiceClass::feed>("feed"),
                               InstanceMethod<&PullServiceClass::stop>("stop"),
                               InstanceMethod<&PullServiceClass::stats>("stats"),
                           });
    }

    // new PullService(config_json): over the gateway link. `scripted` passes
    // an External holding a ready service instead.
    explicit PullServiceClass(const Napi::CallbackInfo& info)
        : Napi::ObjectWrap<PullServiceClass>(info) {
        const Napi::Value first = arg(info, 0);
        if (first.IsExternal()) {
            service_ = std::move(*first.As<Napi::External<Handover>>().Data());
            if (!service_) throw_invalid_arg(info.Env(), "a scripted service is handed over once");
            return;
        }
        service_ =
            service::over_gateway(config_or_throw(info.Env(), text_arg(info, 0, "config_json")));
    }

  private:
    // A service on its way from `scripted` to the constructor. The External
    // that carries it deletes whatever was not taken, so nothing leaks
    // whichever function `scripted` was called on.
    using Handover = std::unique_ptr<Service>;

    // PullService.scripted(config_json, script_json): over a scripted link.
    // Called on the class, so `this` is the constructor: no per-process
    // reference to it is kept, which would not survive worker threads.
    static Napi::Value scripted(const Napi::CallbackInfo& info) {
        const std::string config_json = text_arg(info, 0, "config_json");
        const std::string script_json = text_arg(info, 1, "script_json");
        auto config = config_or_throw(info.Env(), config_json);
        if (!info.This().IsFunction()) {
            throw_invalid_arg(info.Env(), "scripted must be called as PullService.scripted");
        }
        auto external = Napi::External<Handover>::New(
            info.Env(), new Handover(service::over_script(std::move(config), script_json)),
            [](Napi::Env, Handover* handover) { delete handover; });
        return info.This().As<Napi::Function>().New({external});
    }

    Napi::Value advance(const Napi::CallbackInfo& info) {
        return js_text(info.Env(), service_->advance_json());
    }
    void feed(const Napi::CallbackInfo& info) {
        done_or_throw(info.Env(), service_->feed_json(text_arg(info, 0, "verdict_json")));
    }
    void stop(const Napi::CallbackInfo&) { service_->stop(); }
    Napi::Value stats(const Napi::CallbackInfo& info) {
        return js_text(info.Env(), service_->stats_json());
    }

    std::unique_ptr<Service> service_;
};

class PullRegistryClass : public Napi::ObjectWrap<PullRegistryClass> {
  public:
    static Napi::Function define(Napi::Env env) {
        return DefineClass(env, "PullRegistry",
                           {
                               InstanceMethod<&PullRegistryClass::configure>("configure"),
                               InstanceMethod<&PullRegistryClass::advance>("advance"),
                               InstanceMethod<&PullRegistryClass::feed>("feed"),
                               InstanceMethod<&PullRegistryClass::stop>("stop"),
                               InstanceMethod<&PullRegistryClass::stats>("stats"),
                               InstanceMethod<&PullRegistryClass::keys>("keys"),
                           });
    }

    explicit PullRegistryClass(const Napi::CallbackInfo& info)
        : Napi::ObjectWrap<PullRegistryClass>(info) {}

  private:
    Napi::Value configure(const Napi::CallbackInfo& info) {
        return js_text(info.Env(), registry_.configure(text_arg(info, 0, "groups_json")));
    }
    Napi::Value advance(const Napi::CallbackInfo& info) {
        return js_text(info.Env(), registry_.advance(text_arg(info, 0, "key")));
    }
    void feed(const Napi::CallbackInfo& info) {
        const std::string key = text_arg(info, 0, "key");
        const std::string verdict = text_arg(info, 1, "verdict_json");
        done_or_throw(info.Env(), registry_.feed(key, verdict));
    }
    void stop(const Napi::CallbackInfo& info) { registry_.stop(text_arg(info, 0, "key")); }
    Napi::Value stats(const Napi::CallbackInfo& info) {
        return js_text(info.Env(), registry_.stats(text_arg(info, 0, "key")));
    }
    Napi::Value keys(const Napi::CallbackInfo& info) {
        const auto keys = registry_.keys();
        Napi::Array out = Napi::Array::New(info.Env(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            out.Set(static_cast<uint32_t>(i), js_text(info.Env(), keys[i]));
        return out;
    }

    service::PullRegistry registry_;
};

}  // namespace

Napi::Function js::pull_service_class(Napi::Env env) {
    return PullServiceClass::define(env);
}

Napi::Function js::pull_registry_class(Napi::Env env) {
    return PullRegistryClass::define(env);
}

}  // namespace orvane_node
