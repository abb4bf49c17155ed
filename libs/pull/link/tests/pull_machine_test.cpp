/*
 * Feeds timed events to a PullMachine and compares the effects it returns, turned into short text
 * such as "sleep 1000 backoff, open". The machine keeps its state between calls and gets the time
 * as an argument, so a test can let ten minutes pass in one step. Tables of steps go through
 * run(), while other tests call on() directly and read state(). One test plays the driver,
 * queueing effects and answering them in order, to check that the machine neither stalls nor
 * doubles its polls. The last test covers the arithmetic of the takeover wait.
 */
#include "pull/link/pull_machine.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "pull/link/slot.hpp"

namespace {

using namespace orvane_pull::link;
namespace ev = orvane_pull::link::event;

// Turns one effect into the text the tables expect. The visitor picks its branch at compile time
// by the effect's type, and an effect type added to the variant needs a branch of its own here,
// since nothing follows the last one.
std::string describe(const Effect& effect) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, effect::Probe>) return "probe";
            if constexpr (std::is_same_v<E, effect::OpenStream>) return "open";
            // The limit is part of the text, so each expected poll also checks the batch size: 20
            // by default, 1 when the machine was built with 0.
            if constexpr (std::is_same_v<E, effect::Poll>) return "poll " + std::to_string(e.limit);
            if constexpr (std::is_same_v<E, effect::Sleep>) {
                return "sleep " + std::to_string(e.ms) + " " + std::string(e.why);
            }
            if constexpr (std::is_same_v<E, effect::Stop>) {
                return std::string("stop ") + (e.fatal ? "fatal " : "") + std::string(e.why);
            }
        },
        effect);
}

// Joins the effects in the order the machine gave them, so a table checks their order as well as
// their kind. No effects give the empty string, which is how a step says that an event must be
// answered with nothing.
std::string describe(const std::vector<Effect>& effects) {
    std::string out;
    for (const auto& e : effects)
        out += (out.empty() ? "" : ", ") + describe(e);
    return out;
}

// One event at one time, and the effects it must give, written as text.
struct Step {
    Event event;
    // Milliseconds on the machine's clock. A Tick carries a time as well, and the steps give both
    // the same value.
    std::uint64_t now;
    std::string effects;
};

// Plays the steps in order on one machine, so each step starts from the state the earlier ones
// left. A mismatch is reported with the table's name and the step's index from 0, and the
// remaining steps still run; after a first failure later ones may only be its consequence.
void run(PullMachine& machine, const std::vector<Step>& steps, const char* name) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(describe(machine.on(steps[i].event, steps[i].now)), steps[i].effects)
            << name << ", step " << i;
    }
}

// The defaults are what the expected texts rest on: "poll 20" comes from the limit, and "sleep
// 30000 interval" from the interval in milliseconds.
PullMachine machine(Mode mode, std::uint32_t limit = 20, std::uint64_t interval = 30'000) {
    return PullMachine(limit, interval).with_mode(mode);
}

const char* kEs = "text/event-stream";

// Zero is not taken as given for either number: a limit of 0 becomes 1 and an interval of 0
// becomes 30,000 ms. The run below shows that the corrected values reach the effects and not just
// the getters.
TEST(PullMachine, Construction) {
    PullMachine m(0, 0);
    EXPECT_EQ(m.limit(), 1u);
    EXPECT_EQ(m.interval_ms(), 30'000u);
    EXPECT_EQ(m.configured_mode(), Mode::Auto);
    EXPECT_EQ(m.state().mode, Mode::Auto);
    // with_mode is called on the moved machine, so from here on only p is used.
    auto p = std::move(m).with_mode(Mode::Poll);
    run(p, {{ev::Start{}, 0, "poll 1"}, {ev::PollEmpty{}, 1, "sleep 30000 interval, poll 1"}},
        "zero limit and interval");
}

// Auto starts with a probe and picks the transport from the answer. An event stream, whatever the
// case of its media type or its parameters, leads to a stream; another type or a refusal leads to
// polling.
TEST(PullMachine, AutoMode) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the last case the first loss waits 1000 ms, and the frame with one mail clears the count,
    // so the next loss waits 1000 ms again. Neither the frame with 0 mails nor StreamAccepted
    // clears it, so the loss after them is the second in a row and waits 2000 ms, and the one
    // after that is the third and turns to polling without a wait.
    const std::vector<Case> cases = {
        {"ticks before start do nothing", {{ev::Tick{5}, 5, ""}, {ev::Start{}, 6, "probe"}}},
        {"event stream is streamed",
         {{ev::Start{}, 0, "probe"},
          {ev::Tick{1}, 1, ""},
          {ev::ProbeAccepted{kEs}, 2, "open"},
          {ev::StreamAccepted{}, 3, ""}}},
        {"charset parameter",
         {{ev::Start{}, 0, "probe"},
          {ev::ProbeAccepted{"text/event-stream; charset=utf-8"}, 1, "open"}}},
        {"media type in another case",
         {{ev::Start{}, 0, "probe"}, {ev::ProbeAccepted{"Text/Event-Stream"}, 1, "open"}}},
        {"json answer falls back to polling",
         {{ev::Start{}, 0, "probe"},
          {ev::ProbeAccepted{"application/json"}, 1, "poll 20"},
          {ev::PollEmpty{}, 2, "sleep 30000 interval, poll 20"}}},
        {"refused probe falls back to polling",
         {{ev::Start{}, 0, "probe"}, {ev::ProbeRejected{"HTTP 404"}, 1, "poll 20"}}},
        {"three losses fall back to polling",
         {{ev::Start{}, 0, "probe"},
          {ev::ProbeAccepted{kEs}, 0, "open"},
          {ev::StreamAccepted{}, 1, ""},
          {ev::StreamDropped{"reset"}, 2, "sleep 1000 backoff, open"},
          {ev::StreamAccepted{}, 3, ""},
          {ev::PingTimeout{}, 4, "sleep 2000 backoff, open"},
          {ev::StreamDropped{"refused"}, 5, "poll 20"}}},
        {"mail restarts the count of losses",
         {{ev::Start{}, 0, "probe"},
          {ev::ProbeAccepted{kEs}, 0, "open"},
          {ev::StreamDropped{""}, 1, "sleep 1000 backoff, open"},
          {ev::StreamAccepted{}, 2, ""},
          {ev::StreamFrame{1}, 3, ""},
          {ev::StreamDropped{""}, 4, "sleep 1000 backoff, open"},
          {ev::StreamFrame{0}, 5, ""},
          {ev::StreamAccepted{}, 6, ""},
          {ev::StreamDropped{""}, 7, "sleep 2000 backoff, open"},
          {ev::StreamDropped{""}, 8, "poll 20"}}},
    };
    for (const auto& c : cases) {
        // A fresh machine for each case, because losses counted in one would shift the back-off of
        // the next.
        auto m = machine(Mode::Auto);
        run(m, c.steps, c.name);
    }
}

// One failed poll and three losses go in before the counts are read. Polling has to begin with a
// clean slate: a leftover poll failure would lengthen its first back-off, and a leftover opening
// time would claim a stream that is gone.
TEST(PullMachine, FallbackLeavesCountersAtZero) {
    auto m = machine(Mode::Auto);
    m.on(ev::Start{}, 0);
    m.on(ev::ProbeAccepted{kEs}, 0);
    m.on(ev::PollFailed{"x", false}, 1);  // a catch-up poll that failed
    for (int i = 0; i < 3; ++i)
        m.on(ev::StreamDropped{""}, 2);
    EXPECT_EQ(m.state().mode, Mode::Poll);
    EXPECT_EQ(m.state().stream_failures, 0u);
    EXPECT_EQ(m.state().poll_failures, 0u);
    EXPECT_FALSE(m.state().stream_opened_at);
}

// With Stream configured there is no fallback, so the wait doubles from 1000 to 2000 to 4000 ms
// and stays there. A probe accepted with the wrong media type counts as a failure like a refusal.
// The accepted event stream at time 5 clears the count, which is why the first loss after it waits
// 1000 ms and not 4000.
TEST(PullMachine, StreamModeRetriesWithoutEnd) {
    auto m = machine(Mode::Stream);
    run(m,
        {{ev::Start{}, 0, "probe"},
         {ev::ProbeRejected{"HTTP 500"}, 1, "sleep 1000 backoff, probe"},
         {ev::ProbeRejected{"HTTP 401"}, 2, "sleep 2000 backoff, probe"},
         {ev::ProbeAccepted{"text/html"}, 3, "sleep 4000 backoff, probe"},
         {ev::ProbeRejected{""}, 4, "sleep 4000 backoff, probe"},
         {ev::ProbeAccepted{kEs}, 5, "open"},
         {ev::StreamDropped{""}, 6, "sleep 1000 backoff, open"},
         {ev::StreamDropped{""}, 7, "sleep 2000 backoff, open"},
         {ev::PingTimeout{}, 8, "sleep 4000 backoff, open"},
         {ev::StreamDropped{""}, 9, "sleep 4000 backoff, open"},
         {ev::StreamDropped{""}, 10, "sleep 4000 backoff, open"}},
        "configured stream");
    EXPECT_EQ(m.state().mode, Mode::Stream);
}

// The mode alone does not tell whether a stream is open: it reads Stream from the start, while
// stream_opened_at stays empty until a probe is accepted.
TEST(PullMachine, StreamStateWhileProbing) {
    auto m = machine(Mode::Stream);
    m.on(ev::Start{}, 0);
    // The driver reads frames only with an open stream.
    EXPECT_EQ(m.state().mode, Mode::Stream);
    EXPECT_FALSE(m.state().stream_opened_at);
    m.on(ev::ProbeAccepted{kEs}, 7);
    // The accepted probe sets both times at once, before any StreamAccepted has arrived. The loss
    // at 8 then clears the opening time.
    EXPECT_EQ(m.state().stream_opened_at, 7u);
    EXPECT_EQ(m.state().last_probe_at, 7u);
    m.on(ev::StreamDropped{""}, 8);
    EXPECT_FALSE(m.state().stream_opened_at);
}

// A stream is renewed 330,000 ms after it opened. The opening time is first set by the accepted
// probe at 0 and then moved to 1000 by StreamAccepted: counted from 0, the tick at 330,999 would
// already have rotated, yet it must give nothing.
TEST(PullMachine, RotationAndCatchUpPolls) {
    const std::uint64_t t = 1'000;
    auto m = machine(Mode::Auto);
    // Each rotation also starts a catch-up poll. An answer with 2 mails asks for another poll, and
    // one with 0 ends the chain, with no interval sleep as there would be in Poll mode. The
    // reported rotation at t + 700,000 restarts the period, so the next one is due at t +
    // 1,030,000.
    run(m,
        {{ev::Start{}, 0, "probe"},
         {ev::ProbeAccepted{kEs}, 0, "open"},
         {ev::StreamAccepted{}, t, ""},
         {ev::Tick{t + 329'999}, t + 329'999, ""},
         {ev::Tick{t + 330'000}, t + 330'000, "sleep 0 rotate, open, poll 20"},
         {ev::PollDelivered{2}, t + 330'001, "poll 20"},
         {ev::PollDelivered{0}, t + 330'002, ""},
         // The tick's time is the new opening time.
         {ev::Tick{t + 659'999}, t + 659'999, ""},
         {ev::Tick{t + 660'000}, t + 660'000, "sleep 0 rotate, open, poll 20"},
         {ev::PollEmpty{}, t + 660'001, ""},
         // A rotation the link reports is no loss either, and it too ends
         // the driver's call with a wait before the stream is opened again.
         {ev::StreamRotated{}, t + 700'000, "sleep 0 rotate, open, poll 20"},
         {ev::PollEmpty{}, t + 700'001, ""},
         {ev::Tick{t + 1'029'999}, t + 1'029'999, ""},
         {ev::Tick{t + 1'030'000}, t + 1'030'000, "sleep 0 rotate, open, poll 20"}},
        "rotation");
    EXPECT_EQ(m.state().stream_failures, 0u);
    // A clock earlier than the opening counts as no time elapsed.
    EXPECT_TRUE(m.on(ev::Tick{0}, 0).empty());
}

// In Poll mode the ticks look for a stream beside the running poll chain. The first tick probes at
// once because no probe has been made yet. After that, ten minutes count from the answer and not
// from the request: the refusal came at 4, so the tick at 600,003 is 1 ms early and the one at
// 600,004 probes.
TEST(PullMachine, PollMode) {
    auto m = machine(Mode::Poll);
    run(m,
        {{ev::Start{}, 0, "poll 20"},
         {ev::Tick{1}, 1, "probe"},
         // A burst of ticks before the probe is answered asks once.
         {ev::Tick{2}, 2, ""},
         {ev::Tick{3}, 3, ""},
         // The poll chain is under way, so the refusal starts no second one.
         {ev::ProbeRejected{"HTTP 404"}, 4, ""},
         {ev::PollEmpty{}, 5, "sleep 30000 interval, poll 20"},
         {ev::Tick{600'003}, 600'003, ""},
         {ev::PollDelivered{3}, 600'003, "poll 20"},
         {ev::Tick{600'004}, 600'004, "probe"},
         {ev::Tick{600'005}, 600'005, ""},
         {ev::PollEmpty{}, 600'006, "sleep 30000 interval, poll 20"},
         {ev::ProbeRejected{""}, 600'007, ""},
         {ev::PollEmpty{}, 600'008, "sleep 30000 interval, poll 20"}},
        "configured poll");
    // The time of the refusal, not 600,004, when the probe was asked for.
    EXPECT_EQ(m.state().last_probe_at, 600'007u);
}

// A probe accepted in Poll mode moves the machine to the stream while a poll is still out. That
// poll's empty answer must not ask for another, or polling would go on beside the open stream.
TEST(PullMachine, PollModeSwitchesToStream) {
    auto m = machine(Mode::Poll);
    run(m,
        {{ev::Start{}, 0, "poll 20"},
         {ev::PollEmpty{}, 1, "sleep 30000 interval, poll 20"},
         {ev::Tick{2}, 2, "probe"},
         {ev::ProbeAccepted{kEs}, 3, "open"},
         // The poll still under way ends the chain once it comes back empty.
         {ev::PollEmpty{}, 4, ""},
         {ev::StreamAccepted{}, 5, ""},
         // Only Auto falls back: losses are retried like configured Stream.
         {ev::StreamDropped{""}, 6, "sleep 1000 backoff, open"},
         {ev::StreamDropped{""}, 7, "sleep 2000 backoff, open"},
         {ev::StreamDropped{""}, 8, "sleep 4000 backoff, open"}},
        "poll to stream");
}

// Here an empty poll answer, not a tick, finds that the probe is due. The refusal at 10 makes it
// due at 600,010, so the answer at 600,009 still sleeps. The refusal at 600,012 sets the next one
// to 1,200,012, the time of the last step.
TEST(PullMachine, ReprobeByEmptyPollAfterFallback) {
    auto m = machine(Mode::Auto);
    run(m,
        {{ev::Start{}, 0, "probe"},
         {ev::ProbeRejected{""}, 10, "poll 20"},
         {ev::PollEmpty{}, 600'009, "sleep 30000 interval, poll 20"},
         // The empty answer asks for the probe and no next poll; the poll
         // follows the probe's refusal.
         {ev::PollEmpty{}, 600'010, "probe"},
         {ev::Tick{600'011}, 600'011, ""},
         {ev::ProbeRejected{""}, 600'012, "poll 20"},
         {ev::PollEmpty{}, 600'013, "sleep 30000 interval, poll 20"},
         // A batch of which nothing landed counts as an empty answer.
         {ev::PollDelivered{0}, 600'014, "sleep 30000 interval, poll 20"},
         {ev::PollDelivered{0}, 1'200'012, "probe"}},
        "re-probe");
}

// An occupied slot is waited out for the time the event carries, and then the poll is repeated.
// The next empty answer is back to the normal interval.
TEST(PullMachine, SlotWaitThenPollingResumes) {
    auto m = machine(Mode::Poll);
    run(m,
        {{ev::Start{}, 0, "poll 20"},
         {ev::SlotOccupied{120'000}, 1, "sleep 120000 slot, poll 20"},
         {ev::PollEmpty{}, 120'002, "sleep 30000 interval, poll 20"}},
        "slot");
    // Ties the 120,000 ms in the step above to the wait for a poll holder of unknown age, which is
    // given in seconds.
    EXPECT_EQ(takeover_wait_secs(Transport::Poll, std::nullopt) * 1'000, 120'000u);
}

// The wait is the interval doubled once per failure in a row: 30,000 gives 60,000, 120,000 and
// 240,000, and the fourth, which would be 480,000, is held at 300,000 ms.
TEST(PullMachine, PollFailures) {
    auto m = machine(Mode::Poll);
    run(m,
        {{ev::Start{}, 0, "poll 20"},
         {ev::PollFailed{"HTTP 500", false}, 1, "sleep 60000 backoff, poll 20"},
         {ev::PollFailed{"", false}, 2, "sleep 120000 backoff, poll 20"},
         {ev::PollFailed{"", false}, 3, "sleep 240000 backoff, poll 20"},
         {ev::PollFailed{"", false}, 4, "sleep 300000 backoff, poll 20"},
         {ev::PollFailed{"", false}, 5, "sleep 300000 backoff, poll 20"},
         // Any answer restarts the back-off.
         {ev::PollDelivered{1}, 6, "poll 20"},
         {ev::PollFailed{"", false}, 7, "sleep 60000 backoff, poll 20"}},
        "back-off");

    // With an interval of 1 ms the cap on the wait is never reached, so a second bound shows: the
    // factor stops at 256. The failure at index 6 is the seventh and gives 2 to the 7th, 128; from
    // the eighth on it stays at 256.
    auto fast = machine(Mode::Poll, 20, 1);
    fast.on(ev::Start{}, 0);
    std::vector<std::string> sleeps;
    for (int i = 0; i < 10; ++i)
        sleeps.push_back(describe(fast.on(ev::PollFailed{"", false}, 1)));
    EXPECT_EQ(sleeps[0], "sleep 2 backoff, poll 20");
    EXPECT_EQ(sleeps[6], "sleep 128 backoff, poll 20");
    EXPECT_EQ(sleeps[7], "sleep 256 backoff, poll 20");
    EXPECT_EQ(sleeps[9], "sleep 256 backoff, poll 20");

    // The multiplication saturates before the cap.
    auto huge = machine(Mode::Poll, 20, std::numeric_limits<std::uint64_t>::max() / 2);
    huge.on(ev::Start{}, 0);
    EXPECT_EQ(describe(huge.on(ev::PollFailed{"", false}, 1)), "sleep 300000 backoff, poll 20");
}

// A fatal poll failure or a Stop ends the machine for good. The reason is chosen by the failure's
// text, and the match is case-sensitive: "anchor mismatch" gives anchor-refused, while "Anchor
// mismatch" falls to auth-fatal like any other text here.
TEST(PullMachine, StopsAreFinal) {
    struct Case {
        Event event;
        std::string effects;
        std::string_view reason;
    };
    const std::vector<Case> cases = {
        {ev::PollFailed{"anchor mismatch", true}, "stop fatal anchor-refused", "anchor-refused"},
        {ev::PollFailed{"Anchor mismatch", true}, "stop fatal auth-fatal", "auth-fatal"},
        {ev::PollFailed{"HTTP 401", true}, "stop fatal auth-fatal", "auth-fatal"},
        {ev::Stop{}, "stop stopped", "stopped"},
    };
    for (const auto& c : cases) {
        auto m = machine(Mode::Poll);
        m.on(ev::Start{}, 0);
        EXPECT_EQ(describe(m.on(c.event, 1)), c.effects);
        // All kinds of event go to the same stopped machine one after another. A running one would
        // answer several of them, for instance the Tick with a probe, so silence shows that the
        // stop is checked first. The second Stop gives no second stop effect.
        const std::vector<Event> later = {ev::Start{},
                                          ev::ProbeAccepted{kEs},
                                          ev::ProbeRejected{""},
                                          ev::StreamAccepted{},
                                          ev::StreamFrame{1},
                                          ev::StreamDropped{""},
                                          ev::PingTimeout{},
                                          ev::StreamRotated{},
                                          ev::Tick{700'000},
                                          ev::SlotOccupied{5},
                                          ev::PollEmpty{},
                                          ev::PollDelivered{2},
                                          ev::PollFailed{"anchor", true},
                                          ev::Stop{}};
        for (const auto& e : later)
            EXPECT_TRUE(m.on(e, 700'000).empty()) << c.effects;
        EXPECT_TRUE(m.state().stopped);
        // The first reason stands, although a fatal "anchor" failure and another Stop have come in
        // since.
        EXPECT_EQ(m.state().stop_reason, c.reason);
        EXPECT_EQ(m.state().mode, Mode::Poll);
    }
}

// Mails from frames and from polls add up in one counter. Adding 5 to the largest value would wrap
// round to 4; the counter has to stay at the top.
TEST(PullMachine, DeliveredCountSaturates) {
    auto m = machine(Mode::Auto);
    const auto max = std::numeric_limits<std::uint64_t>::max();
    m.on(ev::StreamFrame{max}, 0);
    m.on(ev::PollDelivered{5}, 0);
    EXPECT_EQ(m.state().delivered, max);
}

// A driver as the pull service runs one: a FIFO of effects, a tick before
// each one, answers from a gateway that refuses the stream and has no mail.
// However the ticks fall, at most one poll is ever pending or in flight.
TEST(PullMachine, DriverNeverRunsTwoPollChains) {
    for (Mode mode : {Mode::Auto, Mode::Poll}) {
        auto m = machine(mode);
        std::deque<Effect> pending;
        std::uint64_t now = 0;
        // Puts the machine's answers at the back of the queue, behind effects not yet carried out.
        // It holds now by reference, so events see the clock as the sleeps move it.
        auto feed = [&](const Event& e) {
            for (auto& effect : m.on(e, now))
                pending.push_back(std::move(effect));
        };
        feed(ev::Tick{now});
        feed(ev::Start{});
        int probes = 0;
        for (int step = 0; step < 2'000; ++step) {
            feed(ev::Tick{now});
            int polls = 0;
            for (const auto& e : pending)
                polls += std::holds_alternative<effect::Poll>(e);
            // Counted before the front is taken off, so a poll about to be carried out is
            // included. The queue must not be empty either: with nothing left to do the driver
            // would have no answer to feed back, and front() needs an element.
            ASSERT_LE(polls, 1) << "step " << step;
            ASSERT_FALSE(pending.empty()) << "step " << step;
            // A copy, because pop_front destroys the element and the branches below still read it.
            const Effect front = pending.front();
            pending.pop_front();
            if (std::holds_alternative<effect::Probe>(front)) {
                ++probes;
                feed(ev::ProbeRejected{"HTTP 404"});
            } else if (std::holds_alternative<effect::Poll>(front)) {
                // A fixed mix of answers, so that a failure can be repeated. Steps 3, 10 and 17
                // find the slot taken and steps 1, 6 and 11 fail, if a poll is at the front then.
                // Step 31 fits both tests and counts as a taken slot.
                if (step % 7 == 3) {
                    feed(ev::SlotOccupied{120'000});
                } else if (step % 5 == 1) {
                    feed(ev::PollFailed{"HTTP 502", false});
                } else {
                    feed(ev::PollEmpty{});
                }
            } else if (const auto* sleep = std::get_if<effect::Sleep>(&front)) {
                // Only sleeps move the clock, so many ticks share one time; a machine that probed
                // per tick would soon exceed the bound below.
                now += sleep->ms;
            }
        }
        // Re-probes come every ten minutes of the simulated clock, not per tick.
        EXPECT_LE(probes, static_cast<int>(now / 600'000) + 2);
        // At least one probe after the first, or the bound above would also hold for a machine
        // that never tried again.
        EXPECT_GE(probes, 2);
    }
}

// The full wait is 120 s for polling and 600 s for a stream, less the given number of seconds: 600
// - 30 leaves 570. A number at or above the full wait gives 0, where plain unsigned subtraction of
// 500 from 120 would wrap to a huge wait.
TEST(Slot, TakeoverWait) {
    EXPECT_EQ(takeover_wait_secs(Transport::Poll, std::nullopt), 120u);
    EXPECT_EQ(takeover_wait_secs(Transport::Stream, std::nullopt), 600u);
    EXPECT_EQ(takeover_wait_secs(Transport::Stream, 30), 570u);
    EXPECT_EQ(takeover_wait_secs(Transport::Poll, 500), 0u);
    EXPECT_EQ(takeover_wait_secs(Transport::Poll, 120), 0u);
}

}  // namespace
