// Event-stream responses: one multi handle per stream, driven only by the
// thread that reads it, so a stream never holds up another caller.

#include <algorithm>
#include <chrono>
#include <climits>

#include "base/text.hpp"
#include "transport/http.hpp"
#include "transport/http_wire.hpp"

namespace orvane_transport::http {

using Clock = std::chrono::steady_clock;

// Everything one stream needs, kept at a fixed heap address. libcurl holds raw pointers to this
// object, its error buffer and its header list, which is why State cannot be copied and
// StreamResponse moves only the owning pointer.
struct StreamResponse::State {
    std::shared_ptr<HttpClient::Pool> pool;  // the share must outlive the handle
    std::string url;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    HeaderList headers;
    SendOnce once;
    char errbuf[CURL_ERROR_SIZE] = {};

    uint16_t status = 0;
    Headers head;
    // Set by the blank line that closes a head with a status of 200 or more;
    // open_stream_with_timeout waits for it.
    bool head_done = false;
    std::string pending;  // body bytes received and not yet read
    // Once set, the transfer is over and result is final. Bytes may still wait in pending, so done
    // alone does not mean that the reader has seen everything.
    bool done = false;
    CURLcode result = CURLE_OK;

    std::chrono::milliseconds idle{0};
    Clock::time_point deadline;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // Removing an unfinished transfer closes its connection rather than
        // handing a half-read body back to the pool.
        if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
        // The easy handle leaves the multi handle before either is freed. The pool is a member, so
        // its reference is released only after this body has run and the share is still there for
        // the cleanup. The null checks let a half-built State be dropped from any early return.
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
    }

    // libcurl calls this once per header line, line ending included. Returning anything but the
    // full byte count would abort the transfer, so lines that are of no use are also reported as
    // consumed.
    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* s = static_cast<State*>(self);
        const size_t n = size * count;
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // A new status line: an interim 1xx head is forgotten.
            s->head.clear();
            // Reads at most three digits after the first blank: in "HTTP/1.1 200 OK" the blank is
            // at 8, and positions 9 to 11 build 2, 20, 200. A line without a blank leaves the
            // status at 0.
            const size_t blank = line.find(' ');
            s->status = 0;
            for (size_t i = blank + 1; blank != std::string_view::npos && i < line.size() &&
                                       i < blank + 4 && line[i] >= '0' && line[i] <= '9';
                 ++i)
                s->status = static_cast<uint16_t>(s->status * 10 + (line[i] - '0'));
            return n;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty()) {
            // An interim head such as 100 ends in a blank line too, but must not end the wait for
            // the real one.
            if (s->status >= 200) s->head_done = true;
            return n;
        }
        // Only the first colon divides, so "X-A: b:c" gives the value "b:c". A line without a
        // colon is skipped.
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            s->head.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        return n;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        // Body bytes can arrive in the same pass as the head, so pending may already be filled
        // before the first read_chunk.
        static_cast<State*>(self)->pending.append(data, size * count);
        return size * count;
    }

    // Drives the transfer until `ready` holds, it ends, or `until` passes.
    template <class Ready>
    void pump(Clock::time_point until, Ready ready) {
        for (;;) {
            int running = 0;
            // Performing comes before any look at the clock, so even a window that has already
            // closed gets one pass, and data that is ready at that moment is not missed.
            curl_multi_perform(multi, &running);
            int left = 0;
            // The multi handle carries a single transfer, so a DONE message can only be about this
            // one.
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    done = true;
                    result = msg->data.result;
                }
            }
            if (ready() || done) return;
            const auto now = Clock::now();
            if (now >= until) return;
            // Rounded up, since 0.4 ms cut to 0 would make the poll return at once and the loop
            // spin until the time is reached. The poll takes an int, hence the cap; a longer wait
            // simply goes round the loop again.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<int64_t>(wait, INT_MAX)),
                            nullptr);
        }
    }

    HttpError failure() const { return transfer_failure(result, errbuf, once); }
};

StreamResponse::StreamResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
// These members are defaulted here because the header only declares State, and destroying the
// unique_ptr needs the full type. A moved-from response holds null, so it may be assigned to or
// destroyed but not queried or read.
StreamResponse::StreamResponse(StreamResponse&&) noexcept = default;
StreamResponse& StreamResponse::operator=(StreamResponse&&) noexcept = default;
StreamResponse::~StreamResponse() = default;

uint16_t StreamResponse::status() const {
    return state_->status;
}

std::string StreamResponse::content_type() const {
    for (const auto& [name, value] : state_->head) {
        if (!orvane_base::ascii_iequals(name, "content-type")) continue;
        for (const char ch : value) {
            const auto c = static_cast<unsigned char>(ch);
            // The first Content-Type decides: a byte outside tab and 0x20 to 0x7e gives "" at
            // once, without trying a later header of that name.
            if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
        }
        return value;
    }
    return {};
}

bool StreamResponse::is_event_stream() const {
    return status() == 200 && is_event_stream_type(content_type());
}

// The transfer advances only inside pump, on the calling thread; nothing is received between
// calls.
std::expected<ChunkOutcome, HttpError> StreamResponse::read_chunk() {
    State& s = *state_;
    const auto now = Clock::now();
    if (now >= s.deadline) return ChunkOutcome{ChunkOutcome::Expired{}};
    // With an idle limit of 15,000 ms and 4,000 ms of life left, this read waits at most 4,000 ms.
    const auto window_end = now + std::min<Clock::duration>(s.deadline - now, s.idle);
    const auto take = [&s] {
        return ChunkOutcome{ChunkOutcome::Data{std::exchange(s.pending, {})}};
    };
    if (s.pending.empty() && !s.done) {
        s.pump(window_end, [&s] { return !s.pending.empty(); });
    }
    // Bytes go out before the outcome of the transfer is looked at. If the connection breaks after
    // a last piece, this call returns the piece and the next one, finding done still set, reports
    // the failure.
    if (!s.pending.empty()) return take();
    if (s.done) {
        if (s.result != CURLE_OK) return std::unexpected(s.failure());
        return ChunkOutcome{ChunkOutcome::End{}};
    }
    // The wait ran out without data. A passed deadline means the stream's life is over; otherwise
    // only the idle limit was hit, and the caller may read again.
    if (Clock::now() >= s.deadline) return ChunkOutcome{ChunkOutcome::Expired{}};
    return ChunkOutcome{ChunkOutcome::Stalled{}};
}

namespace {

// Far enough from the clock's range that adding it to now cannot overflow.
std::chrono::milliseconds bounded_ms(uint64_t ms) {
    // The cap is 4,611,686,018,427 ms, about 146 years. In nanoseconds that is half of the int64_t
    // range, which leaves the other half for the clock's present value.
    return std::chrono::milliseconds(std::min<uint64_t>(ms, INT64_MAX / 2'000'000));
}

}  // namespace

std::expected<StreamResponse, HttpError> HttpClient::open_stream_with_timeout(
    std::string_view path, const Headers& headers, const StreamLimits& limits) const {
    auto state = std::make_unique<StreamResponse::State>();
    state->pool = pool_;
    state->url = url(path);
    if (auto checked = check_request(state->url, headers); !checked) {
        return std::unexpected(checked.error());
    }
    // A GET carries no body, so a caller's Content-Type needs no answer here.
    state->headers.add_request_head(config_.client_id, "text/event-stream", headers);
    if (!state->headers) return std::unexpected(client_error("out of memory"));

    state->multi = curl_multi_init();
    // This handle is made for the stream alone and freed with it; it does not come from the pool's
    // idle handles. Connections are still shared through the pool.
    state->easy = curl_easy_init();
    if (state->multi == nullptr || state->easy == nullptr) {
        return std::unexpected(client_error("cannot create an HTTP stream"));
    }
    CURL* easy = state->easy;
    configure_common(easy, *pool_, state->url, state->errbuf);
    // Lets the request go out once: a second sending on a fresh connection is aborted, and
    // failure() turns that abort into the message about the closed connection.
    state->once.arm(easy);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, StreamResponse::State::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, StreamResponse::State::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
    if (curl_multi_add_handle(state->multi, easy) != CURLM_OK) {
        return std::unexpected(client_error("cannot start an HTTP stream"));
    }

    // A bound of its own for the head, apart from the life: a gateway that
    // takes the request and says nothing must not hold the caller for a
    // whole stream life.
    const auto head_by = Clock::now() + bounded_ms(limits.head_ms);
    state->pump(head_by, [&s = *state] { return s.head_done; });
    // Once the head is complete the stream is handed out even if the transfer has already failed;
    // read_chunk then delivers what arrived and reports the failure. Without a head, a failed
    // transfer gives its own error, and one still running counts as timed out.
    if (!state->head_done) {
        if (state->done && state->result != CURLE_OK) return std::unexpected(state->failure());
        if (!state->done) {
            return std::unexpected(client_error(
                "no response head within " + std::to_string(limits.head_ms) + " ms", true));
        }
    }
    state->idle = bounded_ms(limits.idle_ms);
    // The life starts here, after the wait for the head, so a slow head does not shorten the time
    // for the body.
    state->deadline = Clock::now() + bounded_ms(limits.life_ms);
    return StreamResponse(std::move(state));
}

}  // namespace orvane_transport::http
