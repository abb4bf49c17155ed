/*
 * Carries mail from the link to the host and the host's verdicts back as acknowledgements. Each
 * effect the state machine asks for becomes a link call or a step, and the answers return to it as
 * events. Deliveries wait in queue_, where each is claimed in seen_ and then dropped, intercepted,
 * put back or handed out. Ids that landed gather in landed_ until the queue is empty; only then
 * does finish_round acknowledge them and report the batch to the machine. The host should answer a
 * Deliver with feed before it steps again, since other mail waits while one is in flight.
 */
#pragma once
// The body of PullService, included by service.hpp: the driver is written
// once for every link type.

#include <algorithm>
#include <limits>

#include "pull/service/address_dir.hpp"
#include "pull/service/recording.hpp"

namespace orvane_pull::service {

namespace detail {
// Keeps a refused mail from making the host spin when the configured interval is tiny: 200 gives
// 1,000 and 5,000 stays 5,000.
inline std::uint64_t interval_floor(std::uint64_t interval_ms) {
    return std::max<std::uint64_t>(interval_ms, 1'000);
}
}  // namespace detail

// Members are built in the order the class declares them, so config_ is filled before machine_
// reads it; the parameter of the same purpose has been moved from by then.
template <link::Link L>
PullService<L>::PullService(ServiceConfig config, L link)
    : config_(std::move(config)),
      machine_(link::PullMachine(config_.limit, config_.interval_ms).with_mode(config_.mode)),
      link_(std::move(link)) {
    if (config_.home) {
        router_ = std::make_unique<LocalRouter>(config_.clone());
        attachments_ = std::make_unique<HttpAttachments>(config_);
        profiles_ = std::make_unique<HttpProfiles>(config_);
    } else {
        router_ = std::make_unique<AllowAll>(config_.identity);
        attachments_ = std::make_unique<NoAttachments>();
        profiles_ = std::make_unique<NoProfiles>();
    }
}

template <link::Link L>
std::uint64_t PullService<L>::now_ms() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - epoch_);
    // Guards the cast: -1 would otherwise become the largest 64-bit value.
    return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

// Only queues what the machine asks for. Effects run later, one at a time, from advance, so an
// answer fed in from apply never runs another effect inside it.
template <link::Link L>
void PullService<L>::feed_machine(const link::Event& event) {
    for (auto& effect : machine_.on(event, now_ms()))
        pending_.push_back(std::move(effect));
}

// Each pass does the first thing that applies and starts over, so the order of the tests is the
// priority: stop, queued mail, the owed acknowledgement, the start, waiting effects, then the
// stream.
template <link::Link L>
Step PullService<L>::advance() {
    namespace ev = link::event;
    for (;;) {
        if (stopped_) return *stopped_;
        feed_machine(ev::Tick{now_ms()});
        // Comes before the owed round, so that every mail of a batch has been looked at when its
        // ids are acknowledged.
        if (auto step = take_queued()) return std::move(*step);
        if (owed_) {
            const Owed owed = *owed_;
            owed_.reset();
            finish_round(owed);
            continue;
        }
        if (!started_) {
            started_ = true;
            feed_machine(ev::Start{});
            continue;
        }
        if (!pending_.empty()) {
            // Taken off before it runs, so it runs once, and effects its answer brings line up
            // behind those already waiting.
            const link::Effect effect = std::move(pending_.front());
            pending_.pop_front();
            if (auto step = apply(effect)) return std::move(*step);
            continue;
        }
        const auto& state = machine_.state();
        if (state.mode == link::Mode::Stream && state.stream_opened_at) {
            if (auto step = read_frame()) return std::move(*step);
            continue;
        }
        // No effect waits and no stream is open, so the host waits one interval; the next call
        // ticks the machine again.
        return step::Idle{config_.interval_ms};
    }
}

// None means the queue is used up, which is what lets advance go on to the acknowledgement.
template <link::Link L>
std::optional<Step> PullService<L>::take_queued() {
    while (!queue_.empty()) {
        RawDelivery delivery = std::move(queue_.front());
        queue_.pop_front();
        const std::uint64_t id = delivery.handle();
        // A repeat is dropped without joining landed_, so it adds nothing to the batch's count.
        if (!seen_.claim(id)) continue;

        // Only as far as the probe-mail test while a delivery is in flight:
        // any other mail waits unprocessed, so nothing is fetched or written
        // twice for it.
        Json payload = normalise(delivery);
        if (auto probe = intercept(payload)) {
            bump(stats_.intercepted);
            // Lands without a verdict: the host never sees this mail, yet its id is acknowledged
            // with the batch.
            landed_.push_back(id);
            if (const auto* ping = std::get_if<Ping>(&*probe)) {
                // A pong that cannot be sent changes nothing; the ping is acknowledged anyway.
                (void)link_.send(ping->reply_to, std::string(kPongMarker) + ping->id, "");
            }
            continue;
        }
        // The claim must be undone before the mail goes back; otherwise the next call would take
        // it for a repeat and drop it. Putting it at the front keeps the order of arrival.
        if (in_flight_) {
            seen_.release(id);
            queue_.push_front(std::move(delivery));
            return step::Idle{1};
        }

        auto completed =
            complete(config_, Sources{*profiles_, *attachments_}, delivery, std::move(payload));
        if (!completed) {
            // Nothing of it could be kept: it is not handed out, so the
            // gateway hands it out again, as for a mail that cannot be routed.
            log_held(config_, delivery, completed.error());
            seen_.release(id);
            bump(stats_.skipped);
            return step::Idle{detail::interval_floor(config_.interval_ms)};
        }
        Envelope envelope = std::move(*completed);
        auto route = router_->route(delivery, envelope, [] { return std::string(); });
        if (!route) {
            seen_.release(id);
            bump(stats_.skipped);
            return step::Idle{detail::interval_floor(config_.interval_ms)};
        }
        // What feed and feed_json need later is kept here, before the envelope and the route are
        // moved into the step.
        in_flight_ = id;
        in_flight_email_ = envelope.delivery_email;
        last_route_ = *route;
        append_ledger(config_, envelope.delivery_email, inbound_line(envelope.payload));
        return step::Deliver{std::move(envelope), std::move(*route)};
    }
    return std::nullopt;
}

// Runs one effect with at most one link exchange. Only Sleep and Stop end the call with a step;
// the other effects end in an event or a queued batch, and advance goes on.
template <link::Link L>
std::optional<Step> PullService<L>::apply(const link::Effect& effect) {
    namespace ef = link::effect;
    namespace ev = link::event;
    if (std::holds_alternative<ef::Probe>(effect)) {
        auto answer = link_.probe();
        if (auto* ok = std::get_if<link::probe::Stream>(&answer)) {
            feed_machine(ev::ProbeAccepted{std::move(ok->content_type)});
        } else {
            feed_machine(ev::ProbeRejected{std::get<link::probe::Refused>(answer).reason});
        }
        return std::nullopt;
    }
    if (std::holds_alternative<ef::OpenStream>(effect)) {
        auto answer = link_.open_stream();
        if (std::holds_alternative<link::stream::Opened>(answer)) {
            feed_machine(ev::StreamAccepted{});
        } else {
            feed_machine(ev::StreamDropped{std::get<link::stream::Refused>(answer).reason});
        }
        return std::nullopt;
    }
    if (const auto* poll = std::get_if<ef::Poll>(&effect)) {
        auto answer = link_.poll(poll->limit);
        if (auto* mail = std::get_if<link::poll::Mail>(&answer)) {
            // Even an empty list makes a batch; its acknowledgement reports the count.
            for (auto& d : mail->deliveries)
                queue_.push_back(std::move(d));
            // The machine hears of the batch only from finish_round, with the number of ids that
            // landed: three new mails of which the host skips one give 2.
            owed_ = Owed::Poll;
        } else if (std::holds_alternative<link::poll::Empty>(answer)) {
            feed_machine(ev::PollEmpty{});
        } else if (auto* failed = std::get_if<link::poll::Failed>(&answer)) {
            if (!failed->auth) bump(stats_.round_errors);
            feed_machine(ev::PollFailed{std::move(failed->reason), failed->auth});
        } else {
            feed_machine(ev::SlotOccupied{std::get<link::poll::Occupied>(answer).wait_ms});
        }
        return std::nullopt;
    }
    if (const auto* sleep = std::get_if<ef::Sleep>(&effect)) return step::Idle{sleep->ms};
    // Whatever is left must be a Stop: std::get throws for anything else, so a new kind of effect
    // needs its branch above.
    const auto& stop = std::get<ef::Stop>(effect);
    stopped_ = step::Stop{stop.why, stop.fatal};
    return *stopped_;
}

template <link::Link L>
std::optional<Step> PullService<L>::read_frame() {
    namespace ev = link::event;
    auto frame = link_.next_frame();
    if (auto* mail = std::get_if<link::frame::Mail>(&frame)) {
        // An empty frame makes no batch, so nothing is owed and the machine is told at once.
        if (mail->deliveries.empty()) {
            feed_machine(ev::StreamFrame{0});
            return std::nullopt;
        }
        for (auto& d : mail->deliveries)
            queue_.push_back(std::move(d));
        owed_ = Owed::Frame;
    } else if (std::holds_alternative<link::frame::Ping>(frame)) {
        feed_machine(ev::StreamFrame{0});
        // A keep-alive hands the thread back to the host at once: a quiet
        // stream costs it one step per keep-alive, and a host that wants to
        // stop, or to end the thread, does so within one keep-alive interval
        // instead of once the stream's life is over.
        return step::Idle{0};
    } else if (auto* closed = std::get_if<link::frame::Closed>(&frame)) {
        feed_machine(ev::StreamDropped{std::move(closed->reason)});
    } else if (std::holds_alternative<link::frame::Rotated>(frame)) {
        feed_machine(ev::StreamRotated{});
    } else {
        feed_machine(ev::PingTimeout{});
    }
    return std::nullopt;
}

template <link::Link L>
void PullService<L>::finish_round(Owed owed) {
    // Read before landed_ is emptied below. It counts ids that landed, whether or not the gateway
    // then takes them.
    const std::uint64_t count =
        std::min<std::uint64_t>(landed_.size(), std::numeric_limits<std::uint32_t>::max());
    const std::vector<std::uint64_t> ids = std::exchange(landed_, {});
    // 1,200 ids go out as 500, 500 and 200; with none, no request is made.
    for (std::size_t from = 0; from < ids.size(); from += kAckChunk) {
        const std::span<const std::uint64_t> chunk(ids.data() + from,
                                                   std::min(kAckChunk, ids.size() - from));
        const auto answer = link_.ack(chunk);
        // A gateway cannot take more ids than it was given; a larger count
        // must not inflate the counter.
        const std::size_t taken =
            answer ? static_cast<std::size_t>(std::min<std::uint64_t>(*answer, chunk.size())) : 0;
        if (answer) bump(stats_.acked, taken);
        // The answer is a count, applied from the front of the chunk: 3 of 5 remembers the first
        // three and releases the last two. A failed request counts as 0 and releases the whole
        // chunk.
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // Ids the gateway did not take come again and are handed out again.
            if (i < taken) {
                seen_.acknowledged(chunk[i]);
            } else {
                forget(chunk[i]);
            }
        }
    }
    namespace ev = link::event;
    if (owed == Owed::Frame) {
        feed_machine(ev::StreamFrame{count});
    } else {
        feed_machine(ev::PollDelivered{count});
    }
}

template <link::Link L>
void PullService<L>::forget(std::uint64_t id) {
    seen_.release(id);
}

template <link::Link L>
void PullService<L>::feed(const HostVerdict& verdict) {
    if (verdict.requires_ack()) {
        // A second verdict on the same delivery finds nothing in flight, so it moves a counter but
        // cannot land the id twice.
        if (in_flight_) {
            const std::uint64_t id = *std::exchange(in_flight_, std::nullopt);
            if (in_flight_email_) append_ledger(config_, *in_flight_email_, ack_line(id));
            landed_.push_back(id);
        }
        bump(stats_.delivered);
        return;
    }
    if (verdict.kind() == HostVerdict::Kind::Skipped) {
        bump(stats_.skipped);
    } else {
        bump(stats_.failed);
    }
    // The id never reaches landed_, and its release lets the gateway's next delivery of it pass
    // the claim.
    if (in_flight_) forget(*std::exchange(in_flight_, std::nullopt));
}

template <link::Link L>
std::expected<void, PullError> PullService<L>::feed_json(std::string_view verdict_json) {
    auto read = read_verdict(verdict_json);
    // Leaves before in_flight_ is touched, so the host can still answer the same delivery with a
    // readable verdict.
    if (!read) return std::unexpected(std::move(read.error()));
    if (last_route_ && !read->session_id.empty()) {
        (void)record_session(config_, *last_route_, read->session_id);
    }
    feed(read->verdict);
    return {};
}

template <link::Link L>
void PullService<L>::stop() {
    // advance tests this first, so ids still in landed_ are never sent.
    stopped_ = step::Stop{"stopped", false};
    // Links without streams have nothing to drop.
    if constexpr (requires { link_.drop_stream(); }) link_.drop_stream();
}

}  // namespace orvane_pull::service
