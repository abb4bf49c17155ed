#pragma once
// The pull link to the real gateway: probes and opens the pending event
// stream and reads frames from it, polls, acknowledges, and sends pong mails.
// Every request is one signed gateway call (gateway/call.hpp) of the link's
// identity. Failures are answers, never thrown.
//
// Only the thread that drives the pull service calls the operations, one at
// a time; the two locks exist because they work on a const link. A lock left
// by an operation that failed abnormally inside it is broken for good, and
// the stream operations then answer "stream state is poisoned".

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "gateway/identity.hpp"
#include "pull/link/pull_run.hpp"
#include "transport/http.hpp"

namespace orvane_pull::link {

// How long the gateway is asked to hold a poll open.
inline constexpr uint64_t kPollHoldMs = 50'000;
// The gateway's endpoints the link calls.
inline constexpr std::string_view kStreamPath = "/api/v1/agent-system/pending/stream";
inline constexpr std::string_view kPendingPath = "/api/v1/agent-system/pending";
inline constexpr std::string_view kAckPath = "/api/v1/agent-system/pending/ack";
inline constexpr std::string_view kSendPath = "/api/v1/send";

// The deliveries of gateway batches, batch by batch, each in the order of its
// "deliveries" array. A batch's mail is its "body": a string holding JSON
// text is read as that JSON (else kept as the string), any other value as it
// is, none (or a batch that is not an object) as null. An element counts only
// with an integer "id" in 0..2^64-1; "email" when a string, else ""; "headers"
// as it is, {} when missing. Never fails.
std::vector<RawDelivery> deliveries_from_batches(std::span<const orvane_base::Json> batches);

// The per-agent-system log record of a poll refused for an occupied slot:
// {"src":"kernel","event":"slot-occupied","transport":"poll","wait_ms":wait_ms}.
orvane_base::Json slot_occupied_record(uint64_t wait_ms);

class HttpLink {
  public:
    // Requests for `gateway`; `ping_timeout_ms` is the longest silence of a
    // stream (0 means kDefaultPingTimeoutMs). No stream open, a fresh
    // reader; no I/O.
    HttpLink(orvane_gateway::Identity gateway, uint64_t ping_timeout_ms);
    HttpLink(HttpLink&&) noexcept;
    HttpLink& operator=(HttpLink&&) noexcept;
    ~HttpLink();  // closes a held stream

    // The client settings of every request: the base URL trimmed, the
    // identity's timeout_ms (0 means 30,000).
    orvane_transport::http::HttpConfig http() const;

    // The life of streams opened later; kStreamLifeMs unless a test shortens it.
    HttpLink& with_stream_life_ms(uint64_t ms);
    // Closes a held stream at once, freeing the gateway's pull slot; the
    // link is then as new.
    void drop_stream();

    // POST {"to","subject","markdown"} to /api/v1/send; any 2xx succeeds.
    std::expected<void, PullError> send(std::string_view reply_to, std::string_view subject,
                                        std::string_view body) const;
    // Opens the stream endpoint once (idle limit and life: ping_timeout_ms)
    // and closes it: Stream(content type) for 200 with an event-stream type,
    // else Refused("HTTP <status> <content type>") or the client's text.
    ProbeAnswer probe() const;
    // Opens and holds the stream (its head awaited for at most the request
    // time-out, then idle limit ping_timeout_ms and life kStreamLifeMs),
    // replacing any held before, with a fresh reader and no kept frames.
    // Refused as probe refuses, leaving what was held.
    StreamAnswer open_stream() const;
    // Blocks until the held stream gives a ping or a mail with deliveries
    // (Ping, Mail), ends (Closed "server closed"), fails (Closed with the
    // client's text), outlives its life (Rotated) or stays silent for the
    // idle limit (PingTimeout, the stream kept). Frames completed by the same
    // read as the one answered are kept and handed out first by the next
    // calls. Closed("no stream") when none is held.
    Frame next_frame() const;
    // POST {"limit", "timeout_ms": 50000} to the pending endpoint: Mail or
    // Empty for 200; Occupied(120,000 ms) for 409, with the slot-occupied
    // record in the per-agent-system log; else Failed with the answer's error
    // text (or "HTTP <status>"), auth for 401 and 403.
    PollAnswer poll(uint32_t limit) const;
    // POST {"ids"} to the acknowledgement endpoint: the answer's "acked" for
    // 200 (0 without one), else the answer's error text or "HTTP <status>".
    std::expected<uint64_t, PullError> ack(std::span<const uint64_t> ids) const;

  private:
    struct State;
    orvane_gateway::Identity gateway_;
    uint64_t ping_timeout_ms_;
    uint64_t stream_life_ms_ = kStreamLifeMs;
    std::unique_ptr<State> state_;
};

static_assert(Link<HttpLink>);

}  // namespace orvane_pull::link
