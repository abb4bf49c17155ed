#pragma once
// The pull mode state machine: decides, for one pull service, whether to read
// the event stream or to poll, when to back off, rotate the stream, probe it
// again or wait out a pull slot held elsewhere, and when to stop for good.
//
// It is pure: no I/O, no clock (time comes only through `now_ms` and `Tick`,
// milliseconds since the service was created), no locks. The driver appends
// the effects of every `on` to one first-in-first-out list and carries them
// out in order, feeding each answer back as an event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane_pull::link {

enum class Mode { Auto, Stream, Poll };

namespace event {
struct Start {};
struct ProbeAccepted {
    std::string content_type;
};
struct ProbeRejected {
    std::string reason;
};
struct StreamAccepted {};
struct StreamFrame {
    std::uint64_t mails = 0;  // deliveries of the frame's batch that landed
};
struct StreamDropped {
    std::string reason;
};
struct PingTimeout {};
struct StreamRotated {};
struct Tick {
    std::uint64_t monotonic_ms = 0;
};
struct SlotOccupied {
    std::uint64_t wait_ms = 0;
};
struct PollEmpty {};
struct PollDelivered {
    std::uint64_t mails = 0;  // deliveries of the polled batch that landed
};
struct PollFailed {
    std::string reason;
    bool auth = false;
};
struct Stop {};
}  // namespace event
using Event =
    std::variant<event::Start, event::ProbeAccepted, event::ProbeRejected, event::StreamAccepted,
                 event::StreamFrame, event::StreamDropped, event::PingTimeout, event::StreamRotated,
                 event::Tick, event::SlotOccupied, event::PollEmpty, event::PollDelivered,
                 event::PollFailed, event::Stop>;

namespace effect {
struct Probe {  // test the stream endpoint once
    friend bool operator==(const Probe&, const Probe&) = default;
};
struct OpenStream {  // open the event stream, or open it again
    friend bool operator==(const OpenStream&, const OpenStream&) = default;
};
struct Poll {  // one poll for at most `limit` deliveries
    std::uint32_t limit = 1;
    friend bool operator==(const Poll&, const Poll&) = default;
};
struct Sleep {  // wait before the next effect; `why` is "backoff", "slot", "rotate" or "interval"
    std::uint64_t ms = 0;
    std::string_view why;
    friend bool operator==(const Sleep&, const Sleep&) = default;
};
struct Stop {  // `why` is "anchor-refused", "auth-fatal" or "stopped"
    bool fatal = false;
    std::string_view why;
    friend bool operator==(const Stop&, const Stop&) = default;
};
}  // namespace effect
using Effect =
    std::variant<effect::Probe, effect::OpenStream, effect::Poll, effect::Sleep, effect::Stop>;

// Every counter saturates instead of overflowing.
struct PullState {
    Mode mode = Mode::Auto;  // the transport in use; Auto until Start
    // Consecutive stream losses, and in configured Stream mode consecutive refused probes.
    std::uint32_t stream_failures = 0;
    std::uint32_t poll_failures = 0;  // consecutive failed polls
    std::optional<std::uint64_t> stream_opened_at;
    std::optional<std::uint64_t> last_probe_at;
    std::uint64_t delivered = 0;  // running total of landed mails; no rule reads it
    bool stopped = false;
    std::string_view stop_reason;
    // Probes and polls asked for and not answered yet, so that the machine
    // never asks again for work that is under way.
    std::uint32_t probes_under_way = 0;
    std::uint32_t polls_under_way = 0;
};

class PullMachine {
  public:
    // A `limit` of 0 becomes 1 and an `interval_ms` of 0 becomes 30,000; the
    // configured mode is Auto.
    PullMachine(std::uint32_t limit, std::uint64_t interval_ms);

    PullMachine with_mode(Mode mode) &&;

    // The only step: changes the state and returns the effects to carry out,
    // in order (at most three). Once stopped, every event gives none.
    std::vector<Effect> on(const Event& event, std::uint64_t now_ms);

    std::uint32_t limit() const { return limit_; }
    std::uint64_t interval_ms() const { return interval_ms_; }
    Mode configured_mode() const { return configured_mode_; }
    const PullState& state() const { return state_; }

  private:
    using Effects = std::vector<Effect>;

    void start(Effects& out);
    void probe_accepted(const event::ProbeAccepted& e, std::uint64_t now, Effects& out);
    void probe_rejected(std::uint64_t now, Effects& out);
    void stream_accepted(std::uint64_t now);
    void stream_frame(std::uint64_t mails);
    void stream_lost(Effects& out);
    void tick(std::uint64_t now, Effects& out);
    // Sleep 0 "rotate", OpenStream, Poll: by the link's report or by the clock.
    void rotate(std::uint64_t now, Effects& out);
    void poll_round(std::uint64_t mails, std::uint64_t now, Effects& out);
    void poll_failed(const event::PollFailed& e, Effects& out);
    void stop(std::string_view why, bool fatal, Effects& out);

    void ask_probe(Effects& out);
    void ask_poll(Effects& out);
    void probe_answered();
    void poll_answered();
    std::uint64_t stream_backoff_ms() const;
    std::uint64_t poll_backoff_ms() const;

    std::uint32_t limit_;
    std::uint64_t interval_ms_;
    Mode configured_mode_ = Mode::Auto;
    PullState state_;
};

}  // namespace orvane_pull::link
