#pragma once
// The one place that speaks HTTP to the mail gateway (over libcurl).
//
// Exchanges block only the calling thread; any number of threads may run
// exchanges on copies of one client at once, sharing its keep-alive pool.
// Nothing retries, and no request is sent twice: a reused connection that dies
// before the answer fails the exchange ("the connection was closed before the
// answer arrived") instead of libcurl sending the request again on a fresh
// one. Only http and https URLs are fetched, over HTTP/1.1, with redirects
// off, no compression, proxies from the environment and TLS verified against
// the system's root certificates. Callers go through the blocking bridge
// (blocking.hpp), which makes the libcurl platform ready first.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace orvane_transport::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr uint64_t kDefaultTimeoutMs = 30'000;
// A body past this ends the exchange, so a hostile gateway cannot grow memory.
inline constexpr size_t kMaxBodyBytes = size_t{256} << 20;

// The failure of this module. Its text is the message alone.
struct HttpError {
    std::string message;
    // The exchange, the opening or a read ran out of time.
    bool timed_out = false;
    // The request was refused before anything was sent (a URL of another
    // scheme or malformed, a bad header, a bad method): it would fail the
    // same way again.
    bool refused = false;

    const std::string& text() const { return message; }
};

// 32 lower-case hex digits, the same for the whole process; computed once,
// safely against concurrent first calls.
const std::string& process_client_id();

// Leading and trailing Unicode white space removed, then every trailing "/".
std::string trim_base(std::string_view text);
// "/" + path unless it starts with "/"; "" gives "/".
std::string ensure_leading_slash(std::string_view path);

struct HttpConfig {
    std::string base_url;
    uint64_t timeout_ms = kDefaultTimeoutMs;  // never 0
    std::string client_id;

    // trim_base of the URL, 30,000 ms, the process client id.
    static HttpConfig make(std::string_view base_url);
    // The same settings with this time-out; 0 means 30,000.
    HttpConfig with_timeout_ms(uint64_t ms) const;
};

// The normalised answer of one exchange. `status` 0: nothing was received,
// `error` holds why.
struct Reply {
    uint16_t status = 0;
    std::optional<std::string> error;
    orvane_base::Json fields = orvane_base::Json::object();
    std::optional<std::string> body_text;

    bool is_auth_fatal() const { return status == 401 || status == 403; }
    bool is_slot_occupied() const { return status == 409; }
    // "acked" when it is a whole JSON number in 0..2^64-1 written without
    // fraction or exponent; else 0.
    uint64_t acked() const;
};

// The answer text read by status and JSON kind (object, array, other, not JSON).
Reply normalise(uint16_t status, std::string_view text);
struct RawResponse;
// normalise of an answer's bytes, ill-formed UTF-8 replaced first.
Reply normalise(const RawResponse& raw);
// status 0, `error` = reason, no fields, no body text.
Reply failed(std::string reason);

// A media type "text/event-stream" at the start of `content_type`, in any
// ASCII case (media types are case-insensitive).
bool is_event_stream_type(std::string_view content_type);

struct RawResponse {
    uint16_t status = 0;
    std::string body;
};

// One stream read that did not fail.
struct ChunkOutcome {
    struct Data {
        std::string bytes;
    };
    struct End {};
    struct Expired {};
    struct Stalled {};
    std::variant<Data, End, Expired, Stalled> value;
};

class HttpClient;

// The bounds of one event stream, in milliseconds.
struct StreamLimits {
    uint64_t head_ms = 0;  // the wait for the head, connecting and TLS included
    uint64_t idle_ms = 0;  // the longest wait of one read
    uint64_t life_ms = 0;  // the body's life, counted from the head's arrival
};

// An open event-stream response: its head has arrived, the body is read piece
// by piece. Move-only; dropping it mid-body closes its connection.
class StreamResponse {
  public:
    struct State;
    explicit StreamResponse(std::unique_ptr<State> state);
    StreamResponse(StreamResponse&&) noexcept;
    StreamResponse& operator=(StreamResponse&&) noexcept;
    ~StreamResponse();

    uint16_t status() const;
    // The first Content-Type value; "" when absent or not visible ASCII.
    std::string content_type() const;
    // Status exactly 200 and a media type "text/event-stream", in any case.
    bool is_event_stream() const;
    // Waits at most min(idle, time left) for the next piece. Data already
    // received is returned first; a passed deadline gives Expired at once.
    std::expected<ChunkOutcome, HttpError> read_chunk();

  private:
    std::unique_ptr<State> state_;
};

// A pooled client for one gateway. Copies share one connection pool.
class HttpClient {
  public:
    // Fails when libcurl cannot be made ready or the pool cannot be built.
    // TLS peers are verified against the system's root certificates.
    static std::expected<HttpClient, HttpError> make(HttpConfig config);
    // The same, trusting only the certificates of one PEM file instead: for
    // tests against a local TLS server. The bridge never uses it.
    static std::expected<HttpClient, HttpError> make_trusting(HttpConfig config,
                                                              std::string roots_file);

    // Absolute when the path starts with "http://" or "https://" (lower case),
    // else base_url + ensure_leading_slash(path).
    std::string url(std::string_view path) const;

    // Sends X-Orvane-Client, Accept: application/json, the caller's headers in
    // order (duplicates kept), then Content-Type: application/json when a body
    // is given and the caller named none. The whole exchange is bounded by the
    // config's time-out. Every status is a result.
    std::expected<RawResponse, HttpError> request_bytes(std::string_view method,
                                                        std::string_view path,
                                                        const std::optional<std::string>& body,
                                                        const Headers& headers) const;
    // normalise of the answer decoded as lossy UTF-8; a failure gives
    // failed(the client's message).
    Reply request(std::string_view method, std::string_view path,
                  const std::optional<std::string>& body, const Headers& headers) const;

    // GET with Accept: text/event-stream. Waits at most head_ms for the head
    // (the config's time-out does not apply); the body then lives until
    // life_ms after the head arrived, each read waiting at most idle_ms. Any
    // status is a result.
    std::expected<StreamResponse, HttpError> open_stream_with_timeout(
        std::string_view path, const Headers& headers, const StreamLimits& limits) const;

    struct Pool;

  private:
    HttpClient(HttpConfig config, std::shared_ptr<Pool> pool)
        : config_(std::move(config)), pool_(std::move(pool)) {}

    HttpConfig config_;
    std::shared_ptr<Pool> pool_;
};

// Refuses, before anything is sent, a URL of another scheme than http or
// https or one that does not parse, and header names that are not tokens or
// values that hold CR, LF, NUL or another control character. Every exchange
// starts with it; its failures are `refused`.
std::expected<void, HttpError> check_request(std::string_view url, const Headers& headers);

// A non-empty run of HTTP token characters (header names, methods).
bool is_token(std::string_view text);

// Makes libcurl ready once per process (never at load). False when it cannot.
bool platform_ready();

}  // namespace orvane_transport::http
