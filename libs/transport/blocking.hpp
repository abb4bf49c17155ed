#pragma once
// The blocking bridge: the gateway calls of threads that must wait for the
// answer (the JavaScript thread, attachment threads, worker threads).
//
// Each operation blocks only its calling thread until its own exchange, or its
// one read, has ended; calls from several threads proceed side by side.
// Nothing retries. The runtime is made ready at the first call, never at load,
// and a failed start is never tried again. Clients are cached per base URL and
// time-out behind one mutex that is never held during an exchange.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "transport/http.hpp"

namespace orvane_transport::blocking {

using http::failed;
using http::Headers;
using http::HttpClient;
using http::HttpConfig;
using http::Reply;

// The process-wide I/O runtime: libcurl made ready. Exchanges run on the
// threads that wait for them; name lookups run on libcurl's resolver threads.
struct Runtime {};

// A runtime slot, set once by its first `get`, safely against concurrent
// first calls. nullptr when the build failed; it is then never retried.
class RuntimeSlot {
  public:
    explicit RuntimeSlot(std::function<bool()> build) : build_(std::move(build)) {}
    const Runtime* get();

  private:
    std::function<bool()> build_;
    std::once_flag once_;
    std::optional<Runtime> runtime_;
};

// The process's runtime.
const Runtime* runtime();

// One client per "<base_url>|<timeout_ms>", added on first use and kept for
// the life of the cache. A failed build leaves no entry. A fault escaping a
// lookup or a build poisons the cache for good. Entries are never removed, so
// a client handed out stays valid, where it is, for the life of the cache.
class ClientCache {
  public:
    using Builder = std::function<std::expected<HttpClient, http::HttpError>(HttpConfig)>;
    explicit ClientCache(Builder build = HttpClient::make) : build_(std::move(build)) {}

    std::expected<const HttpClient*, std::string> client(const HttpConfig& config);
    size_t size();

  private:
    Builder build_;
    std::mutex mutex_;
    bool poisoned_ = false;
    std::map<std::string, HttpClient, std::less<>> entries_;
};

// The process's client cache, created empty at the first call.
ClientCache& clients();
std::string cache_key(const HttpConfig& config);
std::expected<const HttpClient*, std::string> client(const HttpConfig& config);

// Trimmed, upper-cased and then a non-empty HTTP token; else the caller's text
// escaped in double quotes and " is not an HTTP method".
std::expected<std::string, std::string> parse_method(std::string_view text);

Reply request(const HttpConfig& config, std::string_view method, std::string_view path,
              const std::optional<std::string>& body, const Headers& headers);
// Status and body bytes for every status, or the client's failure whole: one
// whose `refused` is set happened before anything was sent.
std::expected<http::RawResponse, http::HttpError> exchange(const HttpConfig& config,
                                                           std::string_view method,
                                                           std::string_view path,
                                                           const std::optional<std::string>& body,
                                                           const Headers& headers);
// Status and body bytes for every status, or a failure text.
std::expected<http::RawResponse, std::string> request_bytes(const HttpConfig& config,
                                                            std::string_view method,
                                                            std::string_view path,
                                                            const std::optional<std::string>& body,
                                                            const Headers& headers);
// An open stream whatever its status, or a failure text.
std::expected<http::StreamResponse, std::string> open_stream(const HttpConfig& config,
                                                             std::string_view path,
                                                             const Headers& headers,
                                                             const http::StreamLimits& limits);

// The result of one stream read.
struct Chunk {
    struct Data {
        std::string bytes;
    };
    struct Closed {};   // the server ended the body
    struct Expired {};  // the stream's life deadline has been reached
    struct Stalled {};  // a read window passed with no data before the deadline
    struct Failed {
        std::string text;
    };
    std::variant<Data, Closed, Expired, Stalled, Failed> value;
};

// One read, blocking at most the stream's idle limit. A read that times out
// counts as Stalled.
Chunk next_chunk(http::StreamResponse& stream);

}  // namespace orvane_transport::blocking
