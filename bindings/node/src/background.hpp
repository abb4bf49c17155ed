#pragma once
// Promise exports: work copied from the arguments on the JavaScript thread,
// run on the host's worker pool, and settled back on the JavaScript thread.
//
//   return run_in_background<std::string>(env, "httpRequest",
//       [args = std::move(args)] { return work(args); },        // worker thread
//       [](Napi::Env env, std::string& text) { return js_text(env, text); });
//
// `work` returns the result or a failure text; a failure, or a fault escaping
// `work` or `to_js`, rejects with an Error whose code is "GenericFailure".
// `work` must not touch JavaScript values. `Result` is default-constructible.

#include <napi.h>

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "convert.hpp"

namespace orvane_node {

template <class Result>
class BackgroundTask final : public Napi::AsyncWorker {
  public:
    using Work = std::function<std::expected<Result, std::string>()>;
    using ToJs = std::function<Napi::Value(Napi::Env, Result&)>;

    BackgroundTask(Napi::Env env, const char* name, Work work, ToJs to_js)
        : Napi::AsyncWorker(env, name),
          deferred_(Napi::Promise::Deferred::New(env)),
          work_(std::move(work)),
          to_js_(std::move(to_js)) {}

    Napi::Promise promise() const { return deferred_.Promise(); }

  protected:
    void Execute() override {
        try {
            result_ = work_();
        } catch (const std::exception& e) {
            result_ = std::unexpected(std::string(e.what()));
        } catch (...) {
            result_ = std::unexpected(std::string("background task failed"));
        }
    }

    // In a worker being terminated the Promise cannot be settled any more:
    // Resolve and Reject throw a Napi::Error, which node-addon-api's callback
    // wrapper catches and, with NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS, drops
    // together with the result. Nothing else may escape.
    void OnOK() override {
        const Napi::Env env = Env();
        if (!result_) {
            deferred_.Reject(failure(env, result_.error()).Value());
        } else {
            try {
                deferred_.Resolve(to_js_(env, *result_));
            } catch (const Napi::Error& e) {
                deferred_.Reject(e.Value());
            } catch (const std::exception& e) {
                // Nothing may escape into the event loop: it would end the process.
                deferred_.Reject(failure(env, e.what()).Value());
            }
        }
    }

  private:
    Napi::Promise::Deferred deferred_;
    Work work_;
    ToJs to_js_;
    // Set by Execute, which always runs before OnOK.
    std::expected<Result, std::string> result_;
};

// Queues the task and returns its Promise. The worker deletes itself once the
// Promise is settled.
template <class Result>
Napi::Promise run_in_background(Napi::Env env, const char* name,
                                typename BackgroundTask<Result>::Work work,
                                typename BackgroundTask<Result>::ToJs to_js) {
    auto* task = new BackgroundTask<Result>(env, name, std::move(work), std::move(to_js));
    const Napi::Promise promise = task->promise();
    task->Queue();
    return promise;
}

}  // namespace orvane_node
