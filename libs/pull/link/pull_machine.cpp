#include "pull/link/pull_machine.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "pull/link/pull_run.hpp"
#include "transport/http.hpp"

namespace orvane_pull::link {

namespace {

constexpr std::uint64_t kDefaultIntervalMs = 30'000;
// While polling, the stream endpoint is tried again this long after the last probe.
constexpr std::uint64_t kReprobeMs = 600'000;
constexpr std::uint64_t kPollBackoffCapMs = 300'000;
constexpr std::array<std::uint64_t, 3> kStreamBackoffMs = {1'000, 2'000, 4'000};

// A clock value earlier than a recorded one counts as no time elapsed.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) {
    return now >= since ? now - since : 0;
}

template <class T>
void bump(T& counter, T by = 1) {
    counter =
        counter > std::numeric_limits<T>::max() - by ? std::numeric_limits<T>::max() : counter + by;
}

template <class T>
void drop(T& counter) {
    if (counter > 0) --counter;
}

}  // namespace

PullMachine::PullMachine(std::uint32_t limit, std::uint64_t interval_ms)
    : limit_(limit == 0 ? 1 : limit),
      interval_ms_(interval_ms == 0 ? kDefaultIntervalMs : interval_ms) {}

PullMachine PullMachine::with_mode(Mode mode) && {
    configured_mode_ = mode;
    return std::move(*this);
}

std::vector<Effect> PullMachine::on(const Event& event, std::uint64_t now_ms) {
    Effects out;
    if (state_.stopped) return out;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, event::Start>) {
                start(out);
            } else if constexpr (std::is_same_v<E, event::ProbeAccepted>) {
                probe_accepted(e, now_ms, out);
            } else if constexpr (std::is_same_v<E, event::ProbeRejected>) {
                probe_answered();
                probe_rejected(now_ms, out);
            } else if constexpr (std::is_same_v<E, event::StreamAccepted>) {
                stream_accepted(now_ms);
            } else if constexpr (std::is_same_v<E, event::StreamFrame>) {
                stream_frame(e.mails);
            } else if constexpr (std::is_same_v<E, event::StreamDropped> ||
                                 std::is_same_v<E, event::PingTimeout>) {
                stream_lost(out);
            } else if constexpr (std::is_same_v<E, event::StreamRotated>) {
                rotate(now_ms, out);
            } else if constexpr (std::is_same_v<E, event::Tick>) {
                tick(e.monotonic_ms, out);
            } else if constexpr (std::is_same_v<E, event::SlotOccupied>) {
                poll_answered();
                out.push_back(effect::Sleep{e.wait_ms, "slot"});
                // Polling resumes after the wait; without this poll a service
                // in poll mode would wait for the next probe, up to ten minutes.
                if (state_.polls_under_way == 0) ask_poll(out);
            } else if constexpr (std::is_same_v<E, event::PollEmpty>) {
                poll_round(0, now_ms, out);
            } else if constexpr (std::is_same_v<E, event::PollDelivered>) {
                poll_round(e.mails, now_ms, out);
            } else if constexpr (std::is_same_v<E, event::PollFailed>) {
                poll_failed(e, out);
            } else if constexpr (std::is_same_v<E, event::Stop>) {
                stop("stopped", false, out);
            }
        },
        event);
    return out;
}

void PullMachine::start(Effects& out) {
    if (configured_mode_ == Mode::Poll) {
        state_.mode = Mode::Poll;
        ask_poll(out);
        return;
    }
    state_.mode = configured_mode_;
    ask_probe(out);
}

void PullMachine::probe_accepted(const event::ProbeAccepted& e, std::uint64_t now, Effects& out) {
    probe_answered();
    state_.last_probe_at = now;
    if (!orvane_transport::http::is_event_stream_type(e.content_type)) {
        // A 200 that is not an event stream is a refusal of the stream.
        probe_rejected(now, out);
        return;
    }
    state_.mode = Mode::Stream;
    state_.stream_failures = 0;
    state_.stream_opened_at = now;
    out.push_back(effect::OpenStream{});
}

void PullMachine::probe_rejected(std::uint64_t now, Effects& out) {
    state_.last_probe_at = now;
    if (configured_mode_ == Mode::Stream) {
        bump(state_.stream_failures);
        out.push_back(effect::Sleep{stream_backoff_ms(), "backoff"});
        ask_probe(out);
        return;
    }
    state_.mode = Mode::Poll;
    // A re-probe refused while polls go on must not start a second poll chain.
    if (state_.polls_under_way == 0) ask_poll(out);
}

void PullMachine::stream_accepted(std::uint64_t now) {
    state_.mode = Mode::Stream;
    state_.stream_opened_at = now;
}

void PullMachine::stream_frame(std::uint64_t mails) {
    // Only mail proves the stream works; pings and reopening do not reset the losses.
    if (mails == 0) return;
    state_.stream_failures = 0;
    bump(state_.delivered, mails);
}

void PullMachine::stream_lost(Effects& out) {
    state_.stream_opened_at.reset();
    bump(state_.stream_failures);
    if (configured_mode_ == Mode::Auto && state_.stream_failures >= 3) {
        state_.mode = Mode::Poll;
        state_.stream_failures = 0;
        state_.poll_failures = 0;
        ask_poll(out);
        return;
    }
    out.push_back(effect::Sleep{stream_backoff_ms(), "backoff"});
    out.push_back(effect::OpenStream{});
}

void PullMachine::tick(std::uint64_t now, Effects& out) {
    switch (state_.mode) {
        case Mode::Auto:
            return;
        case Mode::Stream:
            if (state_.stream_opened_at &&
                elapsed(now, *state_.stream_opened_at) >= kStreamLifeMs) {
                rotate(now, out);
            }
            return;
        case Mode::Poll:
            // A burst of ticks before the probe is answered asks for it once.
            if (state_.probes_under_way > 0) return;
            if (!state_.last_probe_at) {
                // Stays unset: only an answer marks the probe as done.
                ask_probe(out);
            } else if (elapsed(now, *state_.last_probe_at) >= kReprobeMs) {
                state_.last_probe_at = now;
                ask_probe(out);
            }
            return;
    }
}

void PullMachine::rotate(std::uint64_t now, Effects& out) {
    // A rotation is no loss; the catch-up poll takes what arrived while the
    // stream was being replaced. The wait first ends the driver's call, so
    // one call never reads a stream past its life: a gateway that only pings
    // still gives the host a step, and the next call opens the new stream.
    state_.stream_opened_at = now;
    out.push_back(effect::Sleep{0, "rotate"});
    out.push_back(effect::OpenStream{});
    ask_poll(out);
}

void PullMachine::poll_round(std::uint64_t mails, std::uint64_t now, Effects& out) {
    poll_answered();
    state_.poll_failures = 0;
    if (mails > 0) {
        bump(state_.delivered, mails);
        ask_poll(out);
        return;
    }
    // A catch-up poll of the stream ends with the first round without mail.
    if (state_.mode == Mode::Stream) return;
    if (state_.last_probe_at && elapsed(now, *state_.last_probe_at) >= kReprobeMs) {
        // The next poll follows the probe's refusal.
        state_.last_probe_at = now;
        ask_probe(out);
        return;
    }
    out.push_back(effect::Sleep{interval_ms_, "interval"});
    ask_poll(out);
}

void PullMachine::poll_failed(const event::PollFailed& e, Effects& out) {
    poll_answered();
    bump(state_.poll_failures);
    if (e.auth) {
        // The gateway names a refused workspace anchor in its error text.
        if (e.reason.starts_with("anchor")) {
            stop("anchor-refused", true, out);
        } else {
            stop("auth-fatal", true, out);
        }
        return;
    }
    out.push_back(effect::Sleep{poll_backoff_ms(), "backoff"});
    ask_poll(out);
}

void PullMachine::stop(std::string_view why, bool fatal, Effects& out) {
    state_.stopped = true;
    state_.stop_reason = why;
    out.push_back(effect::Stop{fatal, why});
}

void PullMachine::ask_probe(Effects& out) {
    bump(state_.probes_under_way);
    out.push_back(effect::Probe{});
}

void PullMachine::ask_poll(Effects& out) {
    bump(state_.polls_under_way);
    out.push_back(effect::Poll{limit_});
}

void PullMachine::probe_answered() {
    drop(state_.probes_under_way);
}

void PullMachine::poll_answered() {
    drop(state_.polls_under_way);
}

std::uint64_t PullMachine::stream_backoff_ms() const {
    const std::uint32_t step = state_.stream_failures == 0 ? 0 : state_.stream_failures - 1;
    return kStreamBackoffMs[std::min<std::uint32_t>(step, 2)];
}

std::uint64_t PullMachine::poll_backoff_ms() const {
    const unsigned e = std::min<std::uint32_t>(state_.poll_failures, 8);
    const std::uint64_t scaled = interval_ms_ > (std::numeric_limits<std::uint64_t>::max() >> e)
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : interval_ms_ << e;
    return std::min(scaled, kPollBackoffCapMs);
}

}  // namespace orvane_pull::link
