/*
 * Plays JSON scripts through ScriptedLink and checks the answers that come back. Probes, stream
 * opens, frames and polls have a queue each, are answered in script order and fall back to a fixed
 * answer once their queue is dry. A call uses up an entry even on a const link, so the order of
 * the calls is part of what a test checks. Further tests cover entries and deliveries that do not
 * read, the record of acks and sends, and AnyLink passing calls on to the link it holds.
 */
#include "pull/link/scripted_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pull/link/any_link.hpp"
#include "pull/service/hosted.hpp"

namespace {

using namespace orvane_pull::service;
using namespace orvane_pull::link;

// Checked at compile time: a ScriptedLink that no longer satisfies Link stops the build before a
// test can run.
static_assert(Link<ScriptedLink>);

// A dry queue answers "script exhausted", while an entry that is present but not a known word
// answers "scripted". The two reasons let the tests tell the cases apart.
const ProbeAnswer kExhaustedProbe = probe::Refused{"script exhausted"};

TEST(ScriptedLink, EmptyOrUnreadableScriptsAnswerTheExhaustedDefaults) {
    // In order: an object without queues, empty text, text that is not JSON, an array, a queue of
    // the wrong type and a JSON null. from_json reports no error for them; the link it returns is
    // simply dry from the start.
    for (const char* script : {"{}", "", "not json", "[1,2]", "{\"probes\": 3}", "null"}) {
        const auto link = ScriptedLink::from_json(script);
        EXPECT_EQ(link.probe(), kExhaustedProbe) << script;
        EXPECT_EQ(link.open_stream(), StreamAnswer(stream::Refused{"script exhausted"})) << script;
        EXPECT_EQ(link.next_frame(), Frame(frame::Closed{"script exhausted"})) << script;
        // A dry poll queue answers Empty, which is no failure, whereas the other three refuse or
        // close.
        EXPECT_EQ(link.poll(20), PollAnswer(poll::Empty{})) << script;
    }
}

TEST(ScriptedLink, ProbesAndOpensAnswerInScriptOrderThenRunOut) {
    const auto link = ScriptedLink::from_json(
        R"({"probes": ["stream", "refused", 1, "Stream", "stream"],
            "opens": ["opened", null, "opened"]})");
    // Seven answers for five entries: the number 1 takes its turn as a refusal instead of being
    // skipped, and the last two show that a dry queue keeps giving the same answer.
    const std::vector<ProbeAnswer> probes = {
        probe::Stream{"text/event-stream"},
        probe::Refused{"scripted"},
        probe::Refused{"scripted"},
        probe::Refused{"scripted"},  // kind words are case-sensitive
        probe::Stream{"text/event-stream"},
        kExhaustedProbe,
        kExhaustedProbe};
    for (std::size_t i = 0; i < probes.size(); ++i)
        EXPECT_EQ(link.probe(), probes[i]) << i;
    EXPECT_EQ(link.open_stream(), StreamAnswer(stream::Opened{}));
    // The null entry is a refusal that uses up its turn, so the next call reaches the second
    // "opened".
    EXPECT_EQ(link.open_stream(), StreamAnswer(stream::Refused{"scripted"}));
    EXPECT_EQ(link.open_stream(), StreamAnswer(stream::Opened{}));
    EXPECT_EQ(link.open_stream(), StreamAnswer(stream::Refused{"script exhausted"}));
}

TEST(ScriptedLink, FramesByKind) {
    const auto link = ScriptedLink::from_json(R"({"frames": [
        {"kind": "timeout"}, {"kind": "closed"}, {}, {"kind": "ping"}, {"kind": 7},
        "mail", {"kind": "MAIL"}, {"kind": "mail"},
        {"kind": "mail", "deliveries": [{"id": 1, "email": "a@x.io", "headers": {}, "body": "b"}]}
    ]})");
    // Nine entries, eleven frames. A kind that is absent, a number or in capitals reads as Ping,
    // and so does the bare string "mail". A mail entry without deliveries is still Mail, with an
    // empty list.
    const std::vector<Frame> want = {
        frame::PingTimeout{},
        frame::Closed{"scripted"},
        frame::Ping{},
        frame::Ping{},
        frame::Ping{},
        frame::Ping{},
        frame::Ping{},
        frame::Mail{},
        frame::Mail{{RawDelivery{1, "a@x.io", orvane_base::Json::object(), "b"}}},
        frame::Closed{"script exhausted"},
        frame::Closed{"script exhausted"}};
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(link.next_frame(), want[i]) << i;
}

TEST(ScriptedLink, PollsByKindIgnoringTheLimit) {
    const auto link = ScriptedLink::from_json(R"({"polls": [
        {"kind": "failed"}, {"kind": "failed", "reason": "anchor mismatch", "auth": true},
        {"kind": "failed", "reason": 5, "auth": "yes"}, {"kind": "empty"}, {}, 3,
        {"kind": "mail", "deliveries": [[9, "b@x.io", null, {"subject": "s"}]]}
    ]})");
    orvane_base::Json body = {{"subject", "s"}};
    // A reason that is not a string falls back to "scripted" and an auth that is not a boolean to
    // false. The one delivery is in array form, read by position as id, email, headers and body,
    // and its null headers stay null.
    const std::vector<PollAnswer> want = {poll::Failed{"scripted", false},
                                          poll::Failed{"anchor mismatch", true},
                                          poll::Failed{"scripted", false},
                                          poll::Empty{},
                                          poll::Empty{},
                                          poll::Empty{},
                                          poll::Mail{{RawDelivery{9, "b@x.io", nullptr, body}}},
                                          poll::Empty{}};
    // The first call passes a limit of 0 and the others 500; the first entry is answered all the
    // same.
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(link.poll(i == 0 ? 0 : 500), want[i]) << i;
}

TEST(ScriptedLink, DeliveriesThatDoNotReadAreSkipped) {
    // One good delivery among records that lack a key, have a wrong type, a
    // negative or fractional id, or give one of their own keys twice (which
    // only the text shows). Repeated keys inside headers and body are values
    // of any shape and keep the last.
    const auto link = ScriptedLink::from_json(R"({"frames": [{"kind": "mail", "deliveries": [
        {"id": 1, "headers": {}, "body": null},
        {"id": -1, "email": "a@x.io", "headers": {}, "body": null},
        {"id": 1.5, "email": "a@x.io", "headers": {}, "body": null},
        {"id": 2, "email": 3, "headers": {}, "body": null},
        {"id": 3, "email": "a@x.io", "email": "b@x.io", "headers": {}, "body": null},
        {"id": 4, "email": "c@x.io", "headers": {"h": "1", "h": "2"}, "body": {"k": 1, "k": 2}},
        [5, "d@x.io", {}],
        "six"
    ]}]})");
    const auto f = link.next_frame();
    // Must stop the test on failure, since std::get below would throw for another kind of frame.
    ASSERT_TRUE(std::holds_alternative<frame::Mail>(f));
    const auto& got = std::get<frame::Mail>(f).deliveries;
    // One of eight entries is left. The array has three elements and so no body; id 4 stays
    // because its repeated keys lie inside headers and body.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 4u);
    EXPECT_EQ(got[0].email, "c@x.io");
    EXPECT_EQ(got[0].headers, orvane_base::Json({{"h", "2"}}));
    EXPECT_EQ(got[0].body, orvane_base::Json({{"k", 2}}));
}

TEST(ScriptedLink, AValueTheReaderCannotHoldCostsNoOtherDelivery) {
    // Half of a surrogate pair reads as U+FFFD, a number beyond a double and
    // a member past 512 levels as null; a repeated key after them still
    // leaves its own record out, and the rest of the script stands.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const auto link = ScriptedLink::from_json(R"({"frames": [{"kind": "mail", "deliveries": [
        {"id": 1, "email": "a@x.io", "headers": {}, "body": {"subject": "cut \ud83d", "n": 1e400}},
        {"id": 2, "email": "a@x.io", "headers": {}, "body": {"x": )" +
                                              deep + R"(}},
        {"id": 3, "email": "a@x.io", "email": "b@x.io", "headers": {}, "body": null},
        {"id": 4, "email": "a@x.io", "headers": {}, "body": "\udc00"}
    ]}], "probes": ["stream"]})");
    const auto f = link.next_frame();
    ASSERT_TRUE(std::holds_alternative<frame::Mail>(f));
    const auto& got = std::get<frame::Mail>(f).deliveries;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].body, orvane_base::Json({{"subject", "cut \xEF\xBF\xBD"}, {"n", nullptr}}));
    EXPECT_EQ(got[1].id, 2u);
    // The body stands at level 6 of the script: its arrays at 7 to 512.
    std::string kept = std::string(506, '[') + "null" + std::string(506, ']');
    // Levels: script 1, frames 2, frame 3, deliveries 4, delivery 5, body 6. The 600 arrays would
    // run from 7 to 606, so 506 fit and the one at 513 reads as null.
    EXPECT_EQ(got[1].body, orvane_base::Json({{"x", *orvane_base::parse_json(kept)}}));
    EXPECT_EQ(got[2].id, 4u);
    EXPECT_EQ(got[2].body, orvane_base::Json("\xEF\xBF\xBD"));
    // The probes stand after the damaged values in the text, so this answer shows that reading
    // went on past them.
    EXPECT_EQ(link.probe(), ProbeAnswer(probe::Stream{"text/event-stream"}));
}

TEST(ScriptedLink, ARepeatedKeyElsewhereKeepsTheRestOfTheScript) {
    const auto link = ScriptedLink::from_json(
        R"({"probes": ["stream"], "polls": [{"kind": "empty", "kind": "failed"}]})");
    EXPECT_EQ(link.probe(), ProbeAnswer(probe::Stream{"text/event-stream"}));
    // The last kind wins, giving "failed". A delivery is stricter: repeating one of its own keys
    // drops it.
    EXPECT_EQ(link.poll(1), PollAnswer(poll::Failed{"scripted", false}));
}

TEST(ScriptedLink, QueuesAreIndependent) {
    const auto link = ScriptedLink::from_json(
        R"({"probes": ["stream"], "frames": [{"kind": "timeout"}], "polls": [{"kind": "failed"}]})");
    // The calls run in the reverse of the script's order, which a cursor shared between the queues
    // would not survive.
    EXPECT_EQ(link.poll(1), PollAnswer(poll::Failed{"scripted", false}));
    EXPECT_EQ(link.next_frame(), Frame(frame::PingTimeout{}));
    EXPECT_EQ(link.probe(), ProbeAnswer(probe::Stream{"text/event-stream"}));
}

TEST(ScriptedLink, RecordsAcksAndSends) {
    const auto link = ScriptedLink::from_json("{}");
    const std::uint64_t ids[] = {5, 6, 7};
    EXPECT_EQ(link.ack(ids), 3u);
    // An empty ack returns 0 yet is recorded, so acked() holds one list per call.
    EXPECT_EQ(link.ack({}), 0u);
    EXPECT_EQ(link.acked(), (std::vector<std::vector<std::uint64_t>>{{5, 6, 7}, {}}));
    EXPECT_TRUE(link.send("to@x.io", "__orvane_pong__:1", "").has_value());
    EXPECT_TRUE(link.send("b", "s", "body").has_value());
    EXPECT_EQ(link.sends(),
              (std::vector<SentMail>{{"to@x.io", "__orvane_pong__:1", ""}, {"b", "s", "body"}}));
}

TEST(ScriptedLink, MovesWithItsQueues) {
    auto first = ScriptedLink::from_json(R"({"probes": ["stream"]})");
    // The source is not const, because a const object could not give its queues away.
    const ScriptedLink moved = std::move(first);
    EXPECT_EQ(moved.probe(), ProbeAnswer(probe::Stream{"text/event-stream"}));
}

}  // namespace

namespace {

using orvane_pull::link::AnyLink;

TEST(AnyLink, ForwardsToTheLinkItHolds) {
    const AnyLink scripted(ScriptedLink::from_json(R"({"probes": ["stream"]})"));
    EXPECT_EQ(scripted.probe(), ProbeAnswer(probe::Stream{"text/event-stream"}));
    const std::uint64_t ids[] = {1, 2};
    EXPECT_EQ(scripted.ack(ids), 2u);
    // scripted() is null when the gateway form is held, hence the check before it is followed.
    // Finding the ack there shows that it reached the held link itself.
    ASSERT_NE(scripted.scripted(), nullptr);
    EXPECT_EQ(scripted.scripted()->acked(), (std::vector<std::vector<std::uint64_t>>{{1, 2}}));

    // The gateway form holds no stream before open_stream, and makes no request for that.
    const AnyLink http(gateway_link(ServiceConfig::make("http://127.0.0.1:9", "")));
    EXPECT_EQ(http.next_frame(), Frame(frame::Closed{"no stream"}));
    EXPECT_EQ(http.scripted(), nullptr);
}

}  // namespace
