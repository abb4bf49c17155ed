/*
 * Pins down what the Link concept accepts and shows a link being used through a const reference.
 * Static assertions hold one type that fits and two that do not, so a loosened concept fails to
 * compile here. The test then queues frames in the link that fits and reads them back.
 */
#include "pull/link/pull_run.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace {

using namespace orvane_pull::link;
using orvane_pull::PullError;

// A link whose changing parts sit behind its own lock, as the contract asks:
// every operation works on a const link.
class QueueLink {
  public:
    std::expected<void, PullError> send(std::string_view, std::string_view,
                                        std::string_view) const {
        return std::unexpected(PullError::gateway("no gateway"));
    }
    ProbeAnswer probe() const { return probe::Stream{"text/event-stream"}; }
    StreamAnswer open_stream() const { return stream::Opened{}; }
    // The lock covers both the check for an empty queue and the removal, so two readers cannot
    // take the same frame.
    Frame next_frame() const {
        std::lock_guard lock(mutex_);
        if (frames_.empty()) return frame::Closed{"no stream"};
        Frame f = std::move(frames_.front());
        frames_.pop_front();
        return f;
    }
    PollAnswer poll(std::uint32_t) const { return poll::Occupied{120'000}; }
    std::expected<std::uint64_t, PullError> ack(std::span<const std::uint64_t> ids) const {
        return ids.size();
    }

    mutable std::mutex mutex_;
    mutable std::deque<Frame> frames_;
};

// Changing state through a mutable link breaks the contract.
struct MutableLink : QueueLink {
    // This non-const probe hides the const one of the base, so a const MutableLink has no probe to
    // call.
    ProbeAnswer probe() { return probe::Refused{"x"}; }
};

// Declarations are enough, since a concept only checks that the calls would compile. It lacks just
// ack.
struct NoAckLink {
    std::expected<void, PullError> send(std::string_view, std::string_view, std::string_view) const;
    ProbeAnswer probe() const;
    StreamAnswer open_stream() const;
    Frame next_frame() const;
    PollAnswer poll(std::uint32_t) const;
};

static_assert(Link<QueueLink>);
static_assert(!Link<MutableLink>);
static_assert(!Link<NoAckLink>);

// Reads until Closed and keeps that frame as the last element, so two queued frames come back as
// three. A link that never closes would keep it looping.
template <Link L>
std::vector<Frame> drain(const L& link) {
    std::vector<Frame> out;
    while (true) {
        out.push_back(link.next_frame());
        if (std::holds_alternative<frame::Closed>(out.back())) return out;
    }
}

TEST(Link, AnswersThroughAConstLink) {
    QueueLink link;
    link.frames_.push_back(frame::Ping{});
    link.frames_.push_back(frame::Mail{{RawDelivery{7, "a@x.io", nullptr, "body"}}});
    const auto frames = drain(link);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], Frame(frame::Ping{}));
    EXPECT_EQ(std::get<frame::Mail>(frames[1]).deliveries.at(0).handle(), 7u);
    EXPECT_EQ(frames[2], Frame(frame::Closed{"no stream"}));
    const std::uint64_t ids[] = {1, 2, 3};
    EXPECT_EQ(link.ack(ids), 3u);
    EXPECT_EQ(link.poll(20), PollAnswer(poll::Occupied{120'000}));
}

}  // namespace
