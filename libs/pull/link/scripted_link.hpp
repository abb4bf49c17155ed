#pragma once
// A pull link that answers from a script of canned gateway answers instead of
// the network: the same pull service runs over it without a gateway. It makes
// no request, touches no file and never waits.
//
// The script is one JSON object with four optional arrays, each answer taken
// in array order by its own operation:
//   "probes"  "stream" -> Stream "text/event-stream"; anything else -> Refused "scripted"
//   "opens"   "opened" -> Opened; anything else -> Refused "scripted"
//   "frames"  {"kind": "mail", "deliveries": [...]} -> Mail; "closed" -> Closed "scripted";
//             "timeout" -> PingTimeout; any other kind, no kind, or no object -> Ping
//   "polls"   {"kind": "mail", "deliveries": [...]} -> Mail; {"kind": "failed", "reason",
//             "auth"} -> Failed (reason "scripted", auth false by default); else -> Empty
// A delivery is a RawDelivery record; one that does not read, or that gives
// one of its own keys twice, is skipped. A text that is not JSON is a script
// with no entries.
//
// A used-up queue answers: probe and open_stream Refused "script exhausted",
// poll Empty, and next_frame Closed "script exhausted", so that a service
// reading a finished script falls back as after a lost stream instead of
// reading pings in a busy loop.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pull/link/pull_run.hpp"

namespace orvane_pull::link {

inline constexpr std::string_view kScriptExhausted = "script exhausted";

// One pong (or other mail) the link was asked to send.
struct SentMail {
    std::string reply_to;
    std::string subject;
    std::string body;
    friend bool operator==(const SentMail&, const SentMail&) = default;
};

class ScriptedLink {
  public:
    // Never fails.
    static ScriptedLink from_json(std::string_view script);

    // Records the mail and succeeds.
    std::expected<void, PullError> send(std::string_view reply_to, std::string_view subject,
                                        std::string_view body) const;
    ProbeAnswer probe() const;
    StreamAnswer open_stream() const;
    Frame next_frame() const;
    PollAnswer poll(std::uint32_t limit) const;  // the limit is ignored
    // Records a copy of the ids and succeeds with their count.
    std::expected<std::uint64_t, PullError> ack(std::span<const std::uint64_t> ids) const;

    // Every ack call's ids, and every send, in call order.
    std::vector<std::vector<std::uint64_t>> acked() const;
    std::vector<SentMail> sends() const;

  private:
    template <class T>
    struct Locked {
        mutable std::mutex mutex;
        mutable T items;
    };
    // Behind a pointer so that the link moves although its locks cannot;
    // each queue and list has a lock of its own.
    struct State {
        Locked<std::deque<ProbeAnswer>> probes;
        Locked<std::deque<StreamAnswer>> opens;
        Locked<std::deque<Frame>> frames;
        Locked<std::deque<PollAnswer>> polls;
        Locked<std::vector<std::vector<std::uint64_t>>> acked;
        Locked<std::vector<SentMail>> sends;
    };
    std::unique_ptr<State> state_ = std::make_unique<State>();
};

}  // namespace orvane_pull::link
