#pragma once
// The pull service: the per-address engine a host steps in a loop. Each
// `advance` runs the pull state machine and the gateway exchanges it asks for
// until it has one step: a delivery for the agent, a wait, or a stop. The
// host answers every delivery with `feed`; confirmed deliveries are
// acknowledged when their batch is used up, all others stay unacknowledged so
// the gateway sends them again (at-least-once: the host dedupes by message id).
//
// One thread at a time; `advance` blocks it for every exchange, each bounded
// by the request time-out (the probe by the ping time-out). A keep-alive of
// the stream ends a call with Idle 0, so a quiet stream hands the thread back
// once per keep-alive; a stream that sends neither keep-alives nor whole
// frames is read for one ping time-out, and one stream life at most: at a
// rotation the call answers Idle 0 and the next call opens the new stream.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/verdict.hpp"
#include "pull/link/pull_machine.hpp"
#include "pull/link/pull_run.hpp"
#include "pull/service/config.hpp"
#include "pull/service/envelope.hpp"
#include "pull/service/inbound.hpp"
#include "pull/service/route.hpp"
#include "pull/service/seen_ids.hpp"
#include "pull/service/sources.hpp"

namespace orvane_pull::service {

using orvane_host::HostVerdict;

// Six counters; every increment saturates at the largest 64-bit value.
struct ServiceStats {
    std::uint64_t delivered = 0;     // verdicts that require acknowledgement
    std::uint64_t acked = 0;         // ids the gateway reported acknowledged
    std::uint64_t skipped = 0;       // router refusals and skipped verdicts
    std::uint64_t failed = 0;        // failed and unsupported verdicts
    std::uint64_t intercepted = 0;   // ping and pong mails
    std::uint64_t round_errors = 0;  // polls that failed without an auth refusal
    friend bool operator==(const ServiceStats&, const ServiceStats&) = default;
};

namespace step {
struct Deliver {
    Envelope envelope;
    DeliveryRoute route;
};
struct Idle {
    std::uint64_t ms = 0;
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Stop {
    std::string_view reason;  // "stopped", "anchor-refused" or "auth-fatal"
    bool fatal = false;
    friend bool operator==(const Stop&, const Stop&) = default;
};
}  // namespace step
using Step = std::variant<step::Deliver, step::Idle, step::Stop>;

// An acknowledgement request carries at most this many ids.
inline constexpr std::size_t kAckChunk = 500;

// The JSON faces, compact with keys in a fixed order.
//   deliver: step delivery_id email message_id session_id resolution moved_from
//            moved_from_edge thread_root payload recipients_text ctx role_prompt
//            attachments attachments_md
//   idle:    step ms          stop: step reason fatal
std::string step_json(const Step& step);
// delivered acked skipped failed intercepted round_errors
std::string stats_json(const ServiceStats& stats);

// A verdict read from the host's JSON: "status" (one of "accepted",
// "unconfirmed", "skipped", "unsupported", "failed", exact), "detail" (or
// "reason" for skipped) and "session_id". Failures, both Input: "verdict is
// not valid JSON: ..." and "unknown verdict status " with the status quoted.
struct ReadVerdict {
    HostVerdict verdict;
    std::string session_id;
};
std::expected<ReadVerdict, PullError> read_verdict(std::string_view text);

// The address-ledger lines the driver writes.
orvane_base::Json inbound_line(const orvane_base::Json& payload);
orvane_base::Json ack_line(std::uint64_t delivery_id);

// Adds one, or `n`, stopping at the largest value.
void bump(std::uint64_t& counter, std::uint64_t n = 1);

template <link::Link L>
class PullService {
  public:
    // With a home: local routing and the gateway's profiles and attachments;
    // without: every delivery to the identity, nothing fetched. No I/O.
    PullService(ServiceConfig config, L link);

    Step advance();
    std::string advance_json() { return step_json(advance()); }
    // Only reads the verdict.
    void feed(const HostVerdict& verdict);
    // Validates the whole verdict before anything changes; with a session id
    // the thread edge of the last route is written, whatever the status.
    std::expected<void, PullError> feed_json(std::string_view verdict_json);
    ServiceStats stats() const { return stats_; }
    std::string stats_json() const { return service::stats_json(stats_); }
    // Every later advance answers Stop "stopped"; nothing more is acknowledged.
    // A stream the link holds is dropped at once, freeing the gateway's slot.
    void stop();

    // Lets the gateway's next delivery of `id` through again.
    void forget(std::uint64_t id);
    // Milliseconds since creation on the monotonic clock.
    std::uint64_t now_ms() const;

    const L& link() const { return link_; }
    const ServiceConfig& config() const { return config_; }
    // Replaces a component; for tests that need a gateway of their own.
    void set_router(std::unique_ptr<Router> router) { router_ = std::move(router); }
    void set_attachments(std::unique_ptr<AttachmentSource> s) { attachments_ = std::move(s); }
    void set_profiles(std::unique_ptr<ProfileSource> s) { profiles_ = std::move(s); }

  private:
    enum class Owed { Poll, Frame };

    void feed_machine(const link::Event& event);
    std::optional<Step> apply(const link::Effect& effect);
    void finish_round(Owed owed);
    // The step a frame ends the call with: Idle 0 after a keep-alive.
    std::optional<Step> read_frame();
    std::optional<Step> take_queued();

    ServiceConfig config_;
    link::PullMachine machine_;
    L link_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<AttachmentSource> attachments_;
    std::unique_ptr<ProfileSource> profiles_;
    std::deque<link::Effect> pending_;
    std::deque<RawDelivery> queue_;
    std::optional<Owed> owed_;
    std::vector<std::uint64_t> landed_;
    std::optional<std::uint64_t> in_flight_;
    std::optional<std::string> in_flight_email_;
    std::optional<DeliveryRoute> last_route_;
    SeenIds seen_;
    bool started_ = false;
    std::optional<step::Stop> stopped_;
    ServiceStats stats_;
    std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

}  // namespace orvane_pull::service

#include "pull/service/service_driver.hpp"
