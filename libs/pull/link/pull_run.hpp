#pragma once
// The contract of a pull link, the gateway or a script of canned answers, and
// the answers its operations give. Link failures are answers, not errors: the
// `Refused`, `Closed`, `Failed` and `Occupied` variants, and the PullError of
// `send` and `ack`.

#include <concepts>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pull/error.hpp"
#include "pull/link/sse.hpp"

namespace orvane_pull::link {

// An open stream lives at most this long after its head arrived: a link ends
// it then (Rotated), and the state machine replaces one older than that.
inline constexpr std::uint64_t kStreamLifeMs = 330'000;
// The longest silence of a stream when none is configured.
inline constexpr std::uint64_t kDefaultPingTimeoutMs = 30'000;

namespace probe {
struct Stream {
    std::string content_type;  // as the stream endpoint answered it
    friend bool operator==(const Stream&, const Stream&) = default;
};
struct Refused {
    std::string reason;
    friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace probe
using ProbeAnswer = std::variant<probe::Stream, probe::Refused>;

namespace stream {
struct Opened {  // the link now holds an open stream
    friend bool operator==(const Opened&, const Opened&) = default;
};
struct Refused {
    std::string reason;
    friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace stream
using StreamAnswer = std::variant<stream::Opened, stream::Refused>;

namespace frame {
struct Mail {  // a mail event that carried at least one delivery
    std::vector<RawDelivery> deliveries;
    friend bool operator==(const Mail&, const Mail&) = default;
};
struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
};
struct Closed {  // the stream ended or failed; the link no longer holds it
    std::string reason;
    friend bool operator==(const Closed&, const Closed&) = default;
};
struct Rotated {  // the stream reached the end of its life; the link no longer holds it
    friend bool operator==(const Rotated&, const Rotated&) = default;
};
struct PingTimeout {  // silent for the idle limit; the link still holds the stream
    friend bool operator==(const PingTimeout&, const PingTimeout&) = default;
};
}  // namespace frame
using Frame =
    std::variant<frame::Mail, frame::Ping, frame::Closed, frame::Rotated, frame::PingTimeout>;

namespace poll {
struct Mail {
    std::vector<RawDelivery> deliveries;
    friend bool operator==(const Mail&, const Mail&) = default;
};
struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};
struct Failed {
    std::string reason;
    bool auth = false;  // an authentication refusal, which stops the service
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Occupied {  // another consumer holds the pull slot
    std::uint64_t wait_ms = 0;
    friend bool operator==(const Occupied&, const Occupied&) = default;
};
}  // namespace poll
using PollAnswer = std::variant<poll::Mail, poll::Empty, poll::Failed, poll::Occupied>;

// A pull link. The pull service is written for one link type at a time, so
// the operations are resolved at compile time. Every operation works on a
// const link: a link keeps its changing parts (the open stream, the reader, a
// script's queues) behind its own locks.
//   send         mails `body` to `reply_to` through the gateway (the pong of a ping mail)
//   probe        tests once whether the stream endpoint answers with an event stream
//   open_stream  opens the event stream and holds it, replacing any held before
//   next_frame   blocks until the held stream yields a frame, ends or falls silent
//   poll         asks for at most `limit` pending deliveries
//   ack          acknowledges `ids`; the count says how many, from the start, were taken
template <class L>
concept Link = requires(const L& link, std::string_view text, std::uint32_t limit,
                        std::span<const std::uint64_t> ids) {
    { link.send(text, text, text) } -> std::same_as<std::expected<void, PullError>>;
    { link.probe() } -> std::same_as<ProbeAnswer>;
    { link.open_stream() } -> std::same_as<StreamAnswer>;
    { link.next_frame() } -> std::same_as<Frame>;
    { link.poll(limit) } -> std::same_as<PollAnswer>;
    { link.ack(ids) } -> std::same_as<std::expected<std::uint64_t, PullError>>;
};

}  // namespace orvane_pull::link
