/*
 * Carries out HTTP calls on the calling thread through clients shared by the whole process. Each
 * call passes through ready_client, which makes the runtime ready and then finds or builds the
 * client for the configuration; calls that take a method check it next, before the client is used.
 * The entry points differ mainly in how they hand back a failure: as a Reply, as a whole HttpError
 * or as bare text. A stream from open_stream is read step by step with next_chunk, which folds
 * read errors and outcomes into one Chunk.
 */
#include "transport/blocking.hpp"

#include "base/quote.hpp"
#include "base/text.hpp"

namespace orvane_transport::blocking {

namespace {

constexpr const char* kNoRuntimeForCall = "the I/O runtime for the HTTP call cannot be built";
constexpr const char* kNoRuntime = "the I/O runtime cannot be built";
constexpr const char* kPoisoned = "the HTTP client cache is poisoned";

}  // namespace

// Threads that arrive during the first build wait in call_once until it ends. A build that returns
// false still completes the flag, so later calls skip it and find the optional empty.
const Runtime* RuntimeSlot::get() {
    std::call_once(once_, [this] {
        if (build_()) runtime_.emplace();
    });
    return runtime_ ? &*runtime_ : nullptr;
}

// The static slot is created by the first caller, and the language guards that against concurrent
// calls.
const Runtime* runtime() {
    static RuntimeSlot slot(http::platform_ready);
    return slot.get();
}

// A base URL "b" with a time-out of 5000 gives "b|5000". Configurations with equal keys share one
// client, so a setting that must tell clients apart has to be part of the key.
std::string cache_key(const HttpConfig& config) {
    return config.base_url + "|" + std::to_string(config.timeout_ms);
}

std::expected<const HttpClient*, std::string> ClientCache::client(const HttpConfig& config) {
    const std::string key = cache_key(config);
    // Held through lookup, build and insertion, and released on return, before the caller uses the
    // client.
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(kPoisoned);
    try {
        // A pointer into the map, not a copy: nodes never move and are never erased.
        if (const auto it = entries_.find(key); it != entries_.end()) return &it->second;
        // Built under the lock, so concurrent first calls build one client.
        auto built = build_(config);
        // A build that reports an error does not poison the cache: nothing is stored, and the next
        // call for this key builds again.
        if (!built) return std::unexpected(built.error().text());
        // The key was missing a moment ago under the same lock, so this always inserts. The
        // address is that of the client inside the map.
        return &entries_.emplace(key, std::move(*built)).first->second;
    } catch (...) {
        // Whatever escaped may have left the map half-changed.
        poisoned_ = true;
        return std::unexpected(kPoisoned);
    }
}

// Takes the lock because another thread may be inserting.
size_t ClientCache::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

ClientCache& clients() {
    static ClientCache cache;
    return cache;
}

std::expected<const HttpClient*, std::string> client(const HttpConfig& config) {
    return clients().client(config);
}

// " get " becomes "GET". The failure quotes the text as the caller gave it, blanks and case
// included.
std::expected<std::string, std::string> parse_method(std::string_view text) {
    std::string method = orvane_base::to_upper(orvane_base::trim(text));
    if (!http::is_token(method))
        return std::unexpected(orvane_base::quoted(text) + " is not an HTTP method");
    return method;
}

namespace {

// The runtime first, then the client: a runtime that cannot be built is the
// failure reported even when the client could not be made either.
std::expected<const HttpClient*, std::string> ready_client(const HttpConfig& config,
                                                           const char* no_runtime) {
    // The wording comes from the caller, since request reports this failure differently from
    // exchange and open_stream.
    if (runtime() == nullptr) return std::unexpected(no_runtime);
    return client(config);
}

}  // namespace

Reply request(const HttpConfig& config, std::string_view method, std::string_view path,
              const std::optional<std::string>& body, const Headers& headers) {
    auto http = ready_client(config, kNoRuntimeForCall);
    if (!http) return failed(std::move(http.error()));
    // Checked after the client, so when both are bad the client's failure is the one reported.
    auto verb = parse_method(method);
    if (!verb) return failed(std::move(verb.error()));
    return (*http)->request(*verb, path, body, headers);
}

std::expected<http::RawResponse, http::HttpError> exchange(const HttpConfig& config,
                                                           std::string_view method,
                                                           std::string_view path,
                                                           const std::optional<std::string>& body,
                                                           const Headers& headers) {
    auto http = ready_client(config, kNoRuntime);
    if (!http) return std::unexpected(http::HttpError{std::move(http.error()), false, false});
    auto verb = parse_method(method);
    // The last flag is true for a bad method and false for the missing client above, so a caller
    // can tell the two apart without reading the text.
    if (!verb) return std::unexpected(http::HttpError{std::move(verb.error()), false, true});
    return (*http)->request_bytes(*verb, path, body, headers);
}

std::expected<http::RawResponse, std::string> request_bytes(const HttpConfig& config,
                                                            std::string_view method,
                                                            std::string_view path,
                                                            const std::optional<std::string>& body,
                                                            const Headers& headers) {
    auto raw = exchange(config, method, path, body, headers);
    // Keeps the message alone; callers that need the failure's flags use exchange.
    if (!raw) return std::unexpected(std::move(raw.error().message));
    return std::move(*raw);
}

std::expected<http::StreamResponse, std::string> open_stream(const HttpConfig& config,
                                                             std::string_view path,
                                                             const Headers& headers,
                                                             const http::StreamLimits& limits) {
    auto http = ready_client(config, kNoRuntime);
    if (!http) return std::unexpected(std::move(http.error()));
    auto stream = (*http)->open_stream_with_timeout(path, headers, limits);
    if (!stream) return std::unexpected(std::move(stream.error().message));
    return std::move(*stream);
}

Chunk next_chunk(http::StreamResponse& stream) {
    // No runtime check: a stream exists only from a client, which needs one.
    auto outcome = stream.read_chunk();
    if (!outcome) {
        // A timed-out read is kept apart from other errors, so the caller can tell a quiet stream
        // from a broken one.
        if (outcome.error().timed_out) return Chunk{Chunk::Stalled{}};
        return Chunk{Chunk::Failed{std::move(outcome.error().message)}};
    }
    using http::ChunkOutcome;
    // The outcome is moved into the visitor, so the bytes of a Data chunk are passed on without a
    // copy.
    return std::visit(
        [](auto&& v) -> Chunk {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ChunkOutcome::Data>) {
                return Chunk{Chunk::Data{std::move(v.bytes)}};
            } else if constexpr (std::is_same_v<V, ChunkOutcome::End>) {
                return Chunk{Chunk::Closed{}};
            } else if constexpr (std::is_same_v<V, ChunkOutcome::Expired>) {
                return Chunk{Chunk::Expired{}};
            } else {
                // Takes whatever alternative is not named above, so a new one in ChunkOutcome
                // would count as Stalled until it gets its own branch.
                return Chunk{Chunk::Stalled{}};
            }
        },
        std::move(outcome->value));
}

}  // namespace orvane_transport::blocking
