/*
 * Runs whole request-and-answer exchanges with the gateway and turns each answer, or the lack of
 * one, into a Reply. A client is built once libcurl is ready and its shared pool exists; request
 * then goes through request_bytes, which resolves the URL, checks it together with the headers,
 * fills an Exchange and performs it. The bytes pass to normalise, which repairs ill-formed UTF-8
 * and sorts the text by JSON kind, while a failure becomes a Reply of status 0. The client id sent
 * with each request is computed once and copied into the config.
 */
#include "transport/http.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

#include "base/digest.hpp"
#include "base/text.hpp"
#include "transport/http_wire.hpp"

namespace orvane_transport::http {

namespace {

// The key is drawn anew on each call and then dropped, so the same message gives a different
// result each time. The value serves as a fresh number and cannot be recomputed later.
uint64_t keyed_hash64(std::string_view message) {
    std::array<char, 32> key{};
    std::random_device random;
    for (size_t i = 0; i < key.size(); i += 4) {
        const uint32_t word = random();
        for (size_t j = 0; j < 4; ++j)
            key[i + j] = static_cast<char>(word >> (8 * j));
    }
    const auto digest = orvane_base::hmac_sha256(std::string_view(key.data(), key.size()), message);
    uint64_t out = 0;
    // Takes the first 8 digest bytes, most significant first: 01 02 03 04 05 06 07 08 becomes
    // 0x0102030405060708.
    for (size_t i = 0; i < 8; ++i)
        out = (out << 8) | digest[i];
    return out;
}

template <class T>
void append_raw(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string compute_client_id() {
    const auto pid = static_cast<uint32_t>(::getpid());
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch counts as 0; a negative count would wrap to a huge value in the
    // unsigned cast below.
    const auto nanos =
        since_epoch.count() < 0
            ? 0
            : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    std::string first_input;
    append_raw(first_input, pid);
    // The nanoseconds as a 128-bit little-endian value: low half, then high.
    append_raw(first_input, static_cast<uint64_t>(nanos));
    append_raw(first_input, uint64_t{0});
    first_input += "orvane-http";
    const uint64_t first = keyed_hash64(first_input);
    std::string second_input;
    // The second half is chained to the first and hashed under a key of its own, so the two halves
    // differ although both start from the same pid.
    append_raw(second_input, first);
    append_raw(second_input, pid);
    const uint64_t second = keyed_hash64(second_input);
    // Two halves of 16 digits and the closing NUL make 33. Zero padding keeps the length fixed: a
    // half of 0x2a prints as fourteen zeros and "2a".
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second));
    return text;
}

bool is_success(uint16_t status) {
    return status >= 200 && status < 300;
}

}  // namespace

const std::string& process_client_id() {
    static const std::string id = compute_client_id();
    return id;
}

std::string trim_base(std::string_view text) {
    std::string_view s = orvane_base::trim(text);
    // HttpClient::url joins base and path without looking at the seam, so the base must not end in
    // "/". " host/api// " becomes "host/api", and a text of slashes alone becomes empty.
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return std::string(s);
}

std::string ensure_leading_slash(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    return "/" + std::string(path);
}

HttpConfig HttpConfig::make(std::string_view base_url) {
    return HttpConfig{trim_base(base_url), kDefaultTimeoutMs, process_client_id()};
}

HttpConfig HttpConfig::with_timeout_ms(uint64_t ms) const {
    HttpConfig out = *this;
    // libcurl reads a time-out of 0 as no limit at all, so 0 must not get into the config.
    out.timeout_ms = ms == 0 ? kDefaultTimeoutMs : ms;
    return out;
}

uint64_t Reply::acked() const {
    const auto it = fields.find("acked");
    // Only a whole number written without sign, fraction or exponent reads as
    // unsigned; every other number kind counts as no acknowledgement.
    if (it == fields.end() || !it->is_number_unsigned()) return 0;
    return it->get<uint64_t>();
}

Reply normalise(uint16_t status, std::string_view text) {
    Reply reply;
    reply.status = status;
    auto value = orvane_base::parse_json(text);
    if (!value) {
        // Text that is not JSON is kept whatever the status; with a failing status it also serves
        // as the error, so a 502 with a plain page fills both members.
        if (!is_success(status)) reply.error = std::string(text);
        reply.body_text = std::string(text);
        return reply;
    }
    if (value->is_object()) {
        // Reply::status holds the HTTP status, so a member of the same name in the body is dropped
        // from the fields.
        value->erase("status");
        // An error named by the gateway wins, even under a 2xx status; otherwise a failing status
        // gives a text such as "HTTP 503". The pointer leads into *value, so the text is copied
        // before the object is moved into the fields.
        if (const std::string* error = orvane_base::string_member(*value, "error")) {
            reply.error = *error;
        } else if (!is_success(status)) {
            reply.error = "HTTP " + std::to_string(status);
        }
        reply.fields = std::move(*value);
    } else if (value->is_array()) {
        reply.fields["data"] = std::move(*value);
    } else {
        reply.body_text = std::string(text);
    }
    return reply;
}

Reply failed(std::string reason) {
    Reply reply;
    reply.error = std::move(reason);
    return reply;
}

bool is_event_stream_type(std::string_view content_type) {
    constexpr std::string_view kEventStream = "text/event-stream";
    return content_type.size() >= kEventStream.size() &&
           orvane_base::ascii_iequals(content_type.substr(0, kEventStream.size()), kEventStream);
}

bool platform_ready() {
    // Once per process, at first use: curl_global_init is not to race with
    // other libcurl calls, and nothing may start at module load.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    // A failed initialisation is remembered too: later calls return false without trying again.
    return ready;
}

std::string HttpClient::url(std::string_view path) const {
    if (path.starts_with("http://") || path.starts_with("https://")) return std::string(path);
    return config_.base_url + ensure_leading_slash(path);
}

std::expected<HttpClient, HttpError> HttpClient::make(HttpConfig config) {
    return make_trusting(std::move(config), {});
}

std::expected<HttpClient, HttpError> HttpClient::make_trusting(HttpConfig config,
                                                               std::string roots_file) {
    // This has to come before Pool::make, which already calls into libcurl.
    if (!platform_ready()) {
        return std::unexpected(client_error("libcurl cannot be initialised"));
    }
    auto pool = Pool::make(std::move(roots_file));
    if (!pool) return std::unexpected(pool.error());
    return HttpClient(std::move(config), std::move(*pool));
}

std::expected<RawResponse, HttpError> HttpClient::request_bytes(
    std::string_view method, std::string_view path, const std::optional<std::string>& body,
    const Headers& headers) const {
    const std::string target = url(path);
    // Checked before anything is sent, so a bad header never reaches the wire.
    if (auto checked = check_request(target, headers); !checked) {
        return std::unexpected(checked.error());
    }
    Exchange exchange(*pool_, target);
    if (!exchange) return std::unexpected(exchange.failure());
    HeaderList list;
    const bool caller_content_type =
        list.add_request_head(config_.client_id, "application/json", headers);
    // Without this line libcurl would label a body sent through POSTFIELDS as a URL-encoded form.
    if (body && !caller_content_type) list.add("Content-Type", "application/json");
    // For larger bodies libcurl may otherwise announce "Expect: 100-continue" and hold the body
    // back while it waits for the interim answer.
    list.suppress_expect();
    if (!list) return std::unexpected(client_error("out of memory"));
    // libcurl keeps a pointer to the body and does not copy it, so the caller's string must stay
    // unchanged until perform returns.
    exchange.set_method(method, body);
    exchange.set_headers(list);
    exchange.set_total_timeout_ms(config_.timeout_ms);
    return exchange.perform();
}

Reply HttpClient::request(std::string_view method, std::string_view path,
                          const std::optional<std::string>& body, const Headers& headers) const {
    auto raw = request_bytes(method, path, body, headers);
    // Only the message survives: timed_out and refused are lost here, so a caller that must tell
    // them apart needs request_bytes.
    if (!raw) return failed(std::move(raw.error().message));
    return normalise(*raw);
}

Reply normalise(const RawResponse& raw) {
    // Most answers are valid UTF-8 already; only a broken one is copied to repair it.
    if (orvane_base::is_valid_utf8(raw.body)) return normalise(raw.status, raw.body);
    return normalise(raw.status, orvane_base::lossy_utf8(raw.body));
}

}  // namespace orvane_transport::http
