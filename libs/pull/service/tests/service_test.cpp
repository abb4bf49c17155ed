/*
 * Drives the pull service with scripted links and checks the steps it hands to a host. A host
 * calls `advance` for the next step and answers a delivery with `feed_json`; confirmed ids are
 * acknowledged to the gateway by a later `advance`, so many tests advance once more or drain
 * before they look at the acknowledgements. The small builders at the top turn mails into
 * deliveries, polls and finally the JSON script that the link plays back. The first tests run
 * without a home under a fixed identity. The `HomeService` tests add a temporary home, which
 * brings in bindings, mail records, the ledger and thread edges.
 */
#include "pull/service/service.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "pull/link/scripted_link.hpp"
#include "pull/tests/fixture.hpp"
#include "store/file_layer.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "store/thread_ledger.hpp"

namespace {

using namespace orvane_pull::service;
using orvane_pull::PullError;
using namespace orvane_pull::link;
using orvane_base::Json;
namespace fs = std::filesystem;

// A scripted link whose acknowledgements answer as a test says: a count of
// its choice or a failure, then the plain count once those run out.
struct AckLink {
    ScriptedLink script;
    // Mutable, as is `acks`, because the link's methods are const while each acknowledgement takes
    // one answer off the queue and records its ids.
    mutable std::deque<std::expected<std::uint64_t, PullError>> answers;
    mutable std::vector<std::vector<std::uint64_t>> acks;

    std::expected<void, PullError> send(std::string_view to, std::string_view subject,
                                        std::string_view body) const {
        return script.send(to, subject, body);
    }
    ProbeAnswer probe() const { return script.probe(); }
    StreamAnswer open_stream() const { return script.open_stream(); }
    Frame next_frame() const { return script.next_frame(); }
    PollAnswer poll(std::uint32_t limit) const { return script.poll(limit); }
    std::expected<std::uint64_t, PullError> ack(std::span<const std::uint64_t> ids) const {
        // The ids are copied since a span does not own them, and recorded before the answer is
        // chosen, so a call that then fails is recorded too.
        acks.emplace_back(ids.begin(), ids.end());
        if (answers.empty()) return ids.size();
        // The answer is copied out before `pop_front` destroys the element it came from.
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// The default recipient equals the identity in `poll_config` and the address bound by
// `HomeService`, so a delivery built without an address is one the service under test accepts.
Json delivery(std::uint64_t id, const Json& body, const std::string& email = "bot@x.io") {
    return Json{{"id", id}, {"email", email}, {"headers", Json::object()}, {"body", body}};
}

// An empty `mid` leaves the `message_id` member out altogether instead of setting it to an empty
// string, so the mail arrives without an id.
Json mail(const std::string& subject, const std::string& mid = "") {
    Json body = {{"subject", subject}, {"from", "ann@x.io"}, {"to", "bot@x.io"}, {"body", "hi"}};
    if (!mid.empty()) body["message_id"] = mid;
    return body;
}

Json poll_of(const std::vector<Json>& deliveries) {
    return Json{{"kind", "mail"}, {"deliveries", deliveries}};
}

std::string script_of(const std::vector<Json>& polls) {
    return orvane_base::dump_compact(Json{{"polls", polls}});
}

ServiceConfig poll_config(std::uint64_t interval_ms = 300) {
    ServiceConfig c = ServiceConfig::make("http://gw.test", "");
    c.identity = "bot@x.io";
    c.mode = Mode::Poll;
    c.interval_ms = interval_ms;
    return c;
}

// The link is moved into the service, so from then on a test reads what was sent or acknowledged
// through `service.link()`.
template <class L>
PullService<L> service_over(L link, ServiceConfig config = poll_config()) {
    return PullService<L>(std::move(config), std::move(link));
}

PullService<ScriptedLink> scripted(const std::vector<Json>& polls,
                                   ServiceConfig config = poll_config()) {
    return service_over(ScriptedLink::from_json(script_of(polls)), std::move(config));
}

std::uint64_t delivered_id(const Step& step) {
    const auto* d = std::get_if<step::Deliver>(&step);
    // The largest 64-bit value stands for "no delivery". Zero would not do, because some tests
    // hand out a delivery with id 0.
    return d ? d->envelope.delivery_id : std::numeric_limits<std::uint64_t>::max();
}

// Advances until a delivery comes, feeding nothing; none after `tries` steps.
template <class S>
std::optional<std::uint64_t> next_delivery(S& service, int tries = 20) {
    // Idle steps are passed over without sleeping, so the intervals cost no time. The delivery
    // returned is left in flight: until the test feeds a verdict, further calls to `advance`
    // cannot hand out another mail.
    for (int i = 0; i < tries; ++i) {
        Step s = service.advance();
        if (std::holds_alternative<step::Deliver>(s)) return delivered_id(s);
        if (std::holds_alternative<step::Stop>(s)) return std::nullopt;
    }
    return std::nullopt;
}

// Every delivery handed out until the service goes idle with nothing left,
// each answered with `status`.
template <class S>
std::vector<std::uint64_t> drain(S& service, const char* status = "accepted", int idles = 3) {
    std::vector<std::uint64_t> out;
    int idle = 0;
    // Several idle steps in a row are needed before the service counts as drained, because a
    // single one also occurs between two rounds while the script still has polls. Each delivery
    // therefore sets the count back to 0.
    while (idle < idles) {
        Step s = service.advance();
        if (std::holds_alternative<step::Deliver>(s)) {
            out.push_back(delivered_id(s));
            // The status is pasted into the JSON text without escaping, so callers must pass a
            // plain word.
            EXPECT_TRUE(service.feed_json(std::string(R"({"status":")") + status + "\"}"));
            idle = 0;
        } else if (std::holds_alternative<step::Stop>(s)) {
            break;
        } else {
            ++idle;
        }
    }
    return out;
}

TEST(PullService, HandsOutAndAcknowledgesABatch) {
    auto service = scripted({poll_of({delivery(1, mail("a")), delivery(2, mail("b"))})});
    EXPECT_EQ(drain(service), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(service.link().acked(), (std::vector<std::vector<std::uint64_t>>{{1, 2}}));
    EXPECT_EQ(service.stats(), (ServiceStats{.delivered = 2, .acked = 2}));
}

// Four deliveries come in but only two are distinct. The repeat of 1 within the batch is dropped
// while 1 is held, and the later one because 1 is still remembered as acknowledged; neither shows
// up in a counter.
TEST(PullService, DropsRepeatsOfIdsItHolds) {
    // The same id twice in one batch, and again in a later batch once acknowledged.
    auto service = scripted({poll_of({delivery(1, mail("a")), delivery(1, mail("a again"))}),
                             poll_of({delivery(1, mail("a later")), delivery(2, mail("b"))})});
    EXPECT_EQ(drain(service), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(service.stats(), (ServiceStats{.delivered = 2, .acked = 2}));
}

// These verdicts let go of the id, so the second poll's copy of 7 is handed out again instead of
// being dropped as a repeat. The check accepts either no acknowledgement call or one with an empty
// list, but not one that names 7.
TEST(PullService, HandsOutAgainWhatWasNotConfirmed) {
    for (const char* status : {"skipped", "failed", "unsupported"}) {
        auto service =
            scripted({poll_of({delivery(7, mail("a"))}), poll_of({delivery(7, mail("a"))})});
        EXPECT_EQ(drain(service, status), (std::vector<std::uint64_t>{7, 7})) << status;
        EXPECT_TRUE(service.link().acked().empty() ||
                    service.link().acked() == (std::vector<std::vector<std::uint64_t>>{{}}))
            << status;
    }
}

TEST(PullService, PingsArePongedAndAcknowledgedWithTheirBatch) {
    // Spaces around the subject and around the token are dropped, so the pong carries exactly
    // `p-1`, but the sender is used as written, leading space included. The prefix is matched by
    // case: the upper-case subject is ordinary mail and goes to the host.
    Json ping = {{"subject", "  __orvane_ping__:  p-1 "}, {"from", " gw@probe.io"}};
    Json pong = {{"subject", "__orvane_pong__:p-2"}};
    Json other_case = {{"subject", "__ORVANE_PING__:p-3"}};
    auto service =
        scripted({poll_of({delivery(1, ping), delivery(2, pong), delivery(3, other_case)})});
    EXPECT_EQ(drain(service), (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(service.link().sends(),
              (std::vector<SentMail>{{" gw@probe.io", "__orvane_pong__:p-1", ""}}));
    EXPECT_EQ(service.link().acked(), (std::vector<std::vector<std::uint64_t>>{{1, 2, 3}}));
    // The ping and the pong count as intercepted, not delivered, yet they are acknowledged
    // together with the mail, which makes 3 acknowledged for 1 delivered.
    EXPECT_EQ(service.stats(), (ServiceStats{.delivered = 1, .acked = 3, .intercepted = 2}));
}

TEST(PullService, OneDeliveryInFlightAtATime) {
    Json ping = {{"subject", "__orvane_ping__:p"}, {"from", "gw@x"}};
    auto service =
        scripted({poll_of({delivery(1, mail("a")), delivery(2, ping), delivery(3, mail("b"))})});
    EXPECT_EQ(next_delivery(service), 1u);
    // The ping behind it is still answered; the mail waits.
    EXPECT_EQ(std::get<step::Idle>(service.advance()), step::Idle{1});
    // One pong went out although delivery 1 is unanswered: mails the service handles itself do not
    // wait for the host. Delivery 3 does, and the wait of 1 ms asks the host to come back soon.
    EXPECT_EQ(service.link().sends().size(), 1u);
    EXPECT_EQ(std::get<step::Idle>(service.advance()), step::Idle{1});
    ASSERT_TRUE(service.feed_json(R"({"status":"accepted"})"));
    // Once the verdict is in, the very next step is the waiting mail, with no idle step between.
    EXPECT_EQ(delivered_id(service.advance()), 3u);
}

TEST(PullService, ABatchUsedUpWhileInFlightIsAcknowledgedWithoutIt) {
    auto service = scripted({poll_of({delivery(1, mail("a"))}), poll_of({delivery(2, mail("b"))})});
    EXPECT_EQ(next_delivery(service), 1u);
    // Round one ends with 1 still out, reporting nothing landed, so the
    // machine waits the interval; round two then brings 2 while 1 is in flight.
    EXPECT_EQ(std::get<step::Idle>(service.advance()), step::Idle{300});
    // Delivery 2 has arrived but is held behind 1, so this wait is the short 1 ms one for a
    // delivery in flight, not the interval of 300 ms.
    EXPECT_EQ(std::get<step::Idle>(service.advance()), step::Idle{1});
    EXPECT_EQ(service.link().acked(), (std::vector<std::vector<std::uint64_t>>{}));
    ASSERT_TRUE(service.feed_json(R"({"status":"accepted"})"));
    EXPECT_EQ(delivered_id(service.advance()), 2u);
    ASSERT_TRUE(service.feed_json(R"({"status":"unconfirmed"})"));
    drain(service);
    // Delivery 1 was confirmed after its own round had closed, so its id travels with the next
    // batch and both go out in one call. An `unconfirmed` verdict is acknowledged just as
    // `accepted` is.
    EXPECT_EQ(service.link().acked(), (std::vector<std::vector<std::uint64_t>>{{1, 2}}));
}

// The 1001 pongs need no host, so they land in a single batch. It is split into ids 0 to 499, 500
// to 999 and the remaining 1000, in arrival order.
TEST(PullService, AcknowledgesInChunksOf500) {
    std::vector<Json> pings;
    for (std::uint64_t id = 0; id < 1001; ++id)
        pings.push_back(delivery(id, Json{{"subject", "__orvane_pong__:x"}}));
    auto service = scripted({poll_of(pings)});
    drain(service);
    const auto acked = service.link().acked();
    ASSERT_EQ(acked.size(), 3u);
    EXPECT_EQ(acked[0].size(), 500u);
    EXPECT_EQ(acked[1].size(), 500u);
    EXPECT_EQ(acked[2], (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(service.stats().acked, 1001u);
}

TEST(PullService, ReleasesIdsTheGatewayDidNotTake) {
    std::vector<Json> batch;
    for (std::uint64_t id = 1; id <= 5; ++id)
        batch.push_back(delivery(id, mail("m")));
    // The gateway answers with a count, not with ids, so a count of 3 for five ids is read as the
    // first three having landed. Ids 4 and 5 are released, and a failed call releases all five. A
    // count above the number asked is capped, so 1,000,000 still adds only 5.
    const struct {
        const char* name;
        std::expected<std::uint64_t, PullError> answer;
        std::uint64_t acked;
        std::vector<std::uint64_t> again;
    } cases[] = {
        {"partial", 3, 3, {4, 5}},
        {"failed", std::unexpected(PullError::gateway("HTTP 500")), 0, {1, 2, 3, 4, 5}},
        {"more than asked", 1'000'000, 5, {}},
    };
    for (const auto& c : cases) {
        // The same batch is scripted twice: ids that were released are handed out again by the
        // second poll, while those still remembered are dropped there.
        AckLink link{ScriptedLink::from_json(script_of({poll_of(batch), poll_of(batch)})), {}, {}};
        link.answers.push_back(c.answer);
        auto service = service_over(std::move(link));
        auto handed = drain(service);
        // Splitting at five relies on the first round handing out the whole batch before anything
        // comes again.
        const std::vector<std::uint64_t> first(handed.begin(), handed.begin() + 5);
        const std::vector<std::uint64_t> again(handed.begin() + 5, handed.end());
        EXPECT_EQ(first, (std::vector<std::uint64_t>{1, 2, 3, 4, 5})) << c.name;
        EXPECT_EQ(again, c.again) << c.name;
        // Only the first acknowledgement is scripted; the next one gets the full count. Each case
        // thus ends at 5 acknowledged: 3 + 2, 0 + 5 and 5 + 0.
        EXPECT_EQ(service.stats().acked, c.acked + c.again.size()) << c.name;
    }
}

TEST(PullService, RemembersTheNewestAcknowledgedIdsOnly) {
    // Pongs land without the host, so a large acknowledged window fills fast.
    std::vector<Json> pongs;
    // The loop includes the bound, so it makes one id more than the window holds. Acknowledging
    // the last one pushes out id 0 and leaves id 1 as the oldest still remembered, which puts the
    // two mails of the second poll on either side of the edge.
    for (std::uint64_t id = 0; id <= kAckedWindow; ++id)
        pongs.push_back(delivery(id, Json{{"subject", "__orvane_pong__:x"}}));
    auto service =
        scripted({poll_of(pongs), poll_of({delivery(1, mail("still remembered")),
                                           delivery(0, mail("forgotten: the oldest"))})});
    EXPECT_EQ(drain(service), (std::vector<std::uint64_t>{0}));
}

TEST(PullService, AnEmptyPollAnswerStillMakesABatch) {
    AckLink link{
        ScriptedLink::from_json(script_of({poll_of({}), poll_of({delivery(4, mail("x"))})})),
        {},
        {}};
    // An answer with no deliveries must still close its round. If it did not, the service would
    // not get on to the second poll, which brings delivery 4.
    auto service = service_over(std::move(link));
    // The empty batch reports 0 landed, so the machine waits the interval first.
    EXPECT_EQ(std::get<step::Idle>(service.advance()), step::Idle{300});
    EXPECT_EQ(next_delivery(service), 4u);
}

// A verdict that is not JSON and one whose status is not known give different errors. A missing
// status, a numeric one and an array instead of an object all read as an empty status, and an odd
// status is quoted in the message with its line break and quotes escaped.
TEST(PullService, VerdictsThatDoNotReadChangeNothing) {
    auto service = scripted({poll_of({delivery(1, mail("a"))})});
    ASSERT_EQ(next_delivery(service), 1u);
    const struct {
        const char* verdict;
        const char* error;
    } cases[] = {
        {"", "verdict is not valid JSON: "},
        {"{status: accepted}", "verdict is not valid JSON: "},
        {R"({"status":"Accepted"})", R"(unknown verdict status "Accepted")"},
        {R"({"detail":"x"})", R"(unknown verdict status "")"},
        {R"({"status":1})", R"(unknown verdict status "")"},
        {R"(["accepted"])", R"(unknown verdict status "")"},
        {R"({"status":"ok\n\"x\""})", R"(unknown verdict status "ok\n\"x\"")"},
    };
    for (const auto& c : cases) {
        const auto result = service.feed_json(c.verdict);
        ASSERT_FALSE(result) << c.verdict;
        // Only the start is compared, because the text after the colon for invalid JSON comes from
        // the parser.
        EXPECT_TRUE(result.error().display().starts_with(c.error)) << result.error().display();
    }
    EXPECT_EQ(service.stats(), ServiceStats{});
    // Still in flight: the next advance waits on it.
    ASSERT_TRUE(service.feed_json(R"({"status":"accepted","detail":5,"session_id":7})"));
    // A `detail` and `session_id` of the wrong type do not spoil a verdict whose status reads.
    // Only this one is counted, as the refused ones left the counters at zero.
    EXPECT_EQ(service.stats().delivered, 1u);
}

TEST(PullService, FeedWithNothingInFlightStillCounts) {
    auto service = scripted({});
    // Five verdicts fall into three counters: `accepted` and `unconfirmed` count as delivered,
    // `skipped` as skipped, `failed` and `unsupported` as failed. With no delivery behind them
    // there is no id to acknowledge, so the link sees no call.
    for (const char* verdict : {R"({"status":"accepted"})", R"({"status":"unconfirmed"})",
                                R"({"status":"skipped","reason":"r"})", R"({"status":"failed"})",
                                R"({"status":"unsupported"})"}) {
        ASSERT_TRUE(service.feed_json(verdict)) << verdict;
    }
    EXPECT_EQ(service.stats(), (ServiceStats{.delivered = 2, .skipped = 1, .failed = 2}));
    drain(service);
    EXPECT_TRUE(service.link().acked().empty());
}

TEST(PullService, StopIsFinal) {
    auto service = scripted({poll_of({delivery(1, mail("a"))})});
    ASSERT_EQ(next_delivery(service), 1u);
    ASSERT_TRUE(service.feed_json(R"({"status":"accepted"})"));
    // Stopping comes after the verdict but before the next `advance`, the step that would have
    // sent the acknowledgement. From here on each call answers the same stop, which is not fatal
    // because the host asked for it.
    service.stop();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(service.advance_json(), R"({"step":"stop","reason":"stopped","fatal":false})");
    // The confirmed delivery is not acknowledged any more; feed still counts.
    EXPECT_TRUE(service.link().acked().empty());
    // The counters are still open after a stop, so this second verdict brings `delivered` to 2
    // while `acked` stays at 0.
    ASSERT_TRUE(service.feed_json(R"({"status":"accepted"})"));
    EXPECT_EQ(
        service.stats_json(),
        R"({"delivered":2,"acked":0,"skipped":0,"failed":0,"intercepted":0,"round_errors":0})");
}

TEST(PullService, AuthRefusedPollStopsFatally) {
    // A refusal marked `auth` ends the service, and its text picks the reason: a mismatch of the
    // anchor gives `anchor-refused`, the bad key `auth-fatal`. Neither is counted as a round
    // error, and the second call repeats the stop instead of polling again.
    const struct {
        Json poll;
        std::uint64_t round_errors;
        const char* step;
    } cases[] = {
        {Json{{"kind", "failed"}, {"reason", "anchor mismatch"}, {"auth", true}}, 0,
         R"({"step":"stop","reason":"anchor-refused","fatal":true})"},
        {Json{{"kind", "failed"}, {"reason", "bad key"}, {"auth", true}}, 0,
         R"({"step":"stop","reason":"auth-fatal","fatal":true})"},
    };
    for (const auto& c : cases) {
        auto service = scripted({c.poll});
        EXPECT_EQ(service.advance_json(), c.step);
        EXPECT_EQ(service.advance_json(), c.step);
        EXPECT_EQ(service.stats().round_errors, c.round_errors);
    }
    // The same failure without the `auth` mark is passing: it counts one round error and leads to
    // a wait. The 14 characters compared cover just `{"step":"idle"`, so the length of that wait
    // is left open.
    auto service = scripted({Json{{"kind", "failed"}}});
    EXPECT_EQ(service.advance_json().substr(0, 14), R"({"step":"idle")");
    EXPECT_EQ(service.stats().round_errors, 1u);
}

TEST(PullService, AFinishedStreamScriptFallsBackInsteadOfSpinning) {
    ServiceConfig config = poll_config();
    config.mode = Mode::Stream;
    const std::string script = orvane_base::dump_compact(
        Json{{"probes", {"stream"}},
             {"opens", {"opened"}},
             {"frames", {Json::object(), poll_of({delivery(5, mail("streamed"))})}}});
    auto service = service_over(ScriptedLink::from_json(script), config);
    // The script holds no polls, so delivery 5 can only have come from the frames.
    EXPECT_EQ(next_delivery(service), 5u);
    ASSERT_TRUE(service.feed_json(R"({"status":"accepted"})"));
    // The used-up frames end the stream; the call comes back with a wait.
    EXPECT_TRUE(std::holds_alternative<step::Idle>(service.advance()));
    EXPECT_EQ(service.link().acked(), (std::vector<std::vector<std::uint64_t>>{{5}}));
}

TEST(PullService, NoDeliveryTheReaderCannotHoldBlocksTheOthersOfAScript) {
    // The script's second delivery holds half of a surrogate pair, a member
    // 600 levels deep or a number beyond a double; the script was read as no
    // JSON at all, so nothing came. Now all three come, by frame and by poll.
    struct Odd {
        const char* name;
        std::string body;
        std::string subject;  // as it reaches the host
    };
    // Half of a surrogate pair reaches the host as U+FFFD, the bytes EF BF BD in UTF-8. For the
    // other two the subject is untouched, as the trouble lies in the member `x`.
    const std::vector<Odd> odd = {
        {"half an emoji", R"({"subject":"cut \ud83d"})", "cut \xEF\xBF\xBD"},
        {"600 levels",
         R"({"subject":"deep","x":)" + std::string(600, '[') + std::string(600, ']') + "}", "deep"},
        {"a number beyond a double", R"({"subject":"big","x":1e400})", "big"},
    };
    for (const auto& [name, body, subject] : odd) {
        // The script is put together as text, not built as `Json`, so that the odd value reaches
        // the script's reader exactly as written here.
        const std::string deliveries =
            R"([{"id":1,"email":"bot@x.io","headers":{},"body":{"subject":"one"}},)"
            R"({"id":2,"email":"bot@x.io","headers":{},"body":)" +
            body + R"(},{"id":3,"email":"bot@x.io","headers":{},"body":{"subject":"three"}}])";
        const std::string entry = R"({"kind":"mail","deliveries":)" + deliveries + "}";
        for (const Mode mode : {Mode::Stream, Mode::Poll}) {
            SCOPED_TRACE(std::string(name) + (mode == Mode::Stream ? " in a frame" : " by poll"));
            ServiceConfig config = poll_config();
            config.mode = mode;
            const std::string script =
                mode == Mode::Stream
                    ? R"({"probes":["stream"],"opens":["opened"],"frames":[)" + entry + "]}"
                    : R"({"polls":[)" + entry + "]}";
            auto service = service_over(ScriptedLink::from_json(script), config);
            std::vector<std::string> subjects;
            // The bound on the steps turns a blocked delivery into a failed comparison below
            // instead of an endless loop.
            for (int i = 0; i < 10 && subjects.size() < 3; ++i) {
                const Step step = service.advance();
                if (const auto* d = std::get_if<step::Deliver>(&step)) {
                    subjects.push_back(d->envelope.payload["subject"].get<std::string>());
                    ASSERT_TRUE(service.feed_json(R"({"status":"accepted"})"));
                }
            }
            EXPECT_EQ(subjects, (std::vector<std::string>{"one", subject, "three"}));
            (void)service.advance();
            // All three ids, the odd mail's included, go out in one acknowledgement. If 2 were
            // left out, the gateway would keep offering it.
            EXPECT_EQ(service.link().acked(), (std::vector<std::vector<std::uint64_t>>{{1, 2, 3}}));
        }
    }
}

TEST(PullService, StepJsonKeepsItsKeyOrder) {
    ServiceConfig config = poll_config();
    auto service = scripted({poll_of({delivery(9, mail("Hi", "<m9@x>"))})}, config);
    const auto text = [&] {
        for (int i = 0; i < 10; ++i) {
            auto s = service.advance();
            if (std::holds_alternative<step::Deliver>(s)) return step_json(s);
        }
        // Without a delivery the text is an empty object, which still parses, so the failure shows
        // as a missing list of keys.
        return std::string("{}");
    }();
    const Json step = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : step.items())
        keys.push_back(k);
    // The comparison depends on order, so it needs a `Json` that keeps members as they were read;
    // sorted keys would start with `attachments`. A member added to the step has to be added here
    // in its place.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "step", "delivery_id", "email", "message_id", "session_id", "resolution",
                        "moved_from", "moved_from_edge", "thread_root", "payload",
                        "recipients_text", "ctx", "role_prompt", "attachments", "attachments_md"}));
    EXPECT_EQ(step["delivery_id"], 9);
    // The angle brackets of `<m9@x>` are stripped before the id is handed to the host.
    EXPECT_EQ(step["message_id"], "m9@x");
    EXPECT_EQ(step["resolution"], "new");
    EXPECT_TRUE(step["moved_from"].is_null());
    // The payload carries one member the gateway did not send: the address the mail was routed to.
    EXPECT_EQ(step["payload"]["my_orvane_addr"], "bot@x.io");
    EXPECT_EQ(step["ctx"].size(), 9u);
    EXPECT_EQ(step_json(step::Idle{42}), R"({"step":"idle","ms":42})");
}

TEST(PullService, CountersSaturate) {
    // Starting one below the maximum, the first bump reaches it and the later ones stay there.
    // Plain unsigned addition of 500 to the maximum would wrap round to 499.
    std::uint64_t c = std::numeric_limits<std::uint64_t>::max() - 1;
    bump(c);
    EXPECT_EQ(c, std::numeric_limits<std::uint64_t>::max());
    bump(c);
    bump(c, 500);
    EXPECT_EQ(c, std::numeric_limits<std::uint64_t>::max());
}

// With a home: routing by binding, the ledger lines, thread edges and refusals.
class HomeService : public pull_test::TempHome {
  protected:
    ServiceConfig config(std::uint64_t interval_ms = 300) const {
        ServiceConfig c = poll_config(interval_ms);
        c.home = home;
        c.system_id = "sys";
        // The month is fixed because mail records are filed under it; the tests look for them in
        // `mail/202401` whatever the current date.
        c.month = "202401";
        return c;
    }
    template <class L>
    PullService<L> make(L link, ServiceConfig c) {
        // The sources are replaced before the service is returned, so no call to `advance` can
        // happen with the default ones in place.
        PullService<L> s(std::move(c), std::move(link));
        // No gateway here: profiles and attachments come from nowhere.
        s.set_profiles(std::make_unique<NoProfiles>());
        s.set_attachments(std::make_unique<NoAttachments>());
        return s;
    }
    // Members of `extra` win over the defaults. Calling it again writes the same binding anew,
    // which is how a test lifts a pause.
    fs::path bind(const Json& extra = Json::object()) {
        Json doc = {{"email", "bot@x.io"}, {"gateway_url", "http://gw.test"}};
        doc.update(extra);
        return put_binding("sys", "bot_x.io", doc);
    }
    // Repeats the system and directory names used by `bind`; the two must change together, or the
    // tests would look for records and ledger lines in the wrong place.
    fs::path dir() const { return home / "systems" / "sys" / "bot_x.io"; }
    // Reads the ledger as one JSON value per line. `Json::parse` throws on a line that is not
    // complete JSON, so a damaged ledger fails the test outright.
    std::vector<Json> ledger() const {
        std::vector<Json> lines;
        std::istringstream in(slurp(dir() / "pelquorix.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(Json::parse(line));
        return lines;
    }
};

TEST_F(HomeService, RoutesRecordsAndWritesTheLedger) {
    bind();
    auto service = make(ScriptedLink::from_json(script_of(
                            {poll_of({delivery(3, mail("Hello", "m3@x"), " Bot@X.io ")})})),
                        config());
    Step s = service.advance();
    for (int i = 0; i < 10 && !std::holds_alternative<step::Deliver>(s); ++i)
        s = service.advance();
    ASSERT_TRUE(std::holds_alternative<step::Deliver>(s));
    const auto& d = std::get<step::Deliver>(s);
    EXPECT_EQ(d.route.address, "bot@x.io");
    EXPECT_EQ(d.route.resolution, "new");
    // The mail names no parent, so its own message id becomes the root of the thread, and the
    // session from the verdict is stored under that root.
    EXPECT_EQ(d.route.thread_root, "m3@x");
    // Recorded before it was handed out.
    EXPECT_TRUE(fs::exists(dir() / "mail" / "202401" / "in-m3@x.json"));
    ASSERT_TRUE(service.feed_json(R"({"status":"accepted","session_id":"s-1"})"));
    const auto edge = orvane_store::Store::at(dir()).read_thread_edge("m3@x");
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->session_id, "s-1");

    const auto lines = ledger();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "inbound");
    EXPECT_EQ(lines[0]["subject"], "Hello");
    EXPECT_EQ(lines[0]["from"], "ann@x.io");
    EXPECT_EQ(lines[1]["event"], "ack");
    EXPECT_EQ(lines[1]["delivery_id"], 3);
    EXPECT_EQ(lines[1]["acked"], 1);
    // A second answer for the same delivery counts again and writes the edge again.
    ASSERT_TRUE(service.feed_json(R"({"status":"failed","session_id":"s-2"})"));
    EXPECT_EQ(orvane_store::Store::at(dir()).read_thread_edge("m3@x")->session_id, "s-2");
    // The late answer moves the thread to `s-2` and adds to the `failed` counter, but the ledger
    // keeps its two lines: `inbound` and a single `ack`.
    EXPECT_EQ(ledger().size(), 2u);
    EXPECT_EQ(service.stats(), (ServiceStats{.delivered = 1, .failed = 1}));
}

TEST_F(HomeService, RefusalsWaitAtLeastASecondAndComeAgain) {
    const struct {
        std::uint64_t interval;
        std::uint64_t idle;
    } cases[] = {{0, 1'000}, {300, 1'000}, {30'000, 30'000}};
    // Nothing is bound yet, so each of these mails is refused as unknown. The wait is the larger
    // of the interval and one second: 0 and 300 both give 1,000 ms, and 30,000 stays as it is.
    for (const auto& c : cases) {
        auto service =
            make(ScriptedLink::from_json(script_of({poll_of({delivery(1, mail("a", "m1"))}),
                                                    poll_of({delivery(1, mail("a", "m1"))})})),
                 config(c.interval));
        EXPECT_EQ(std::get<step::Idle>(service.advance()), step::Idle{c.idle}) << c.interval;
        EXPECT_EQ(service.stats().skipped, 1u);
        // Refused mail is recorded all the same.
        EXPECT_TRUE(fs::exists(dir() / "mail" / "202401" / "in-m1.json"));
    }
    bind({{"paused", true}});
    auto service =
        make(ScriptedLink::from_json(script_of({poll_of({delivery(1, mail("a", "m1"))}),
                                                poll_of({delivery(1, mail("a", "m1"))})})),
             config());
    EXPECT_EQ(std::get<step::Idle>(service.advance()), step::Idle{1'000});
    // The pause is lifted between the two polls. The refused mail was not acknowledged and its id
    // was let go, so the second offer is routed by the binding as it now reads and reaches the
    // host.
    bind();
    EXPECT_EQ(next_delivery(service), 1u);
}

TEST_F(HomeService, AMailWaitingBehindOneInFlightIsNotRecordedYet) {
    bind();
    auto service = make(
        ScriptedLink::from_json(
            script_of({poll_of({delivery(1, mail("a", "m1")), delivery(2, mail("b", "m2"))})})),
        config());
    ASSERT_EQ(next_delivery(service), 1u);
    // This step meets mail 2 while 1 is unanswered. It must leave no trace yet: no record file,
    // and only the `inbound` line of mail 1 in the ledger.
    EXPECT_EQ(std::get<step::Idle>(service.advance()), step::Idle{1});
    EXPECT_FALSE(fs::exists(dir() / "mail" / "202401" / "in-m2.json"));
    EXPECT_EQ(ledger().size(), 1u);
    ASSERT_TRUE(service.feed_json(R"({"status":"accepted"})"));
    EXPECT_EQ(next_delivery(service), 2u);
    EXPECT_TRUE(fs::exists(dir() / "mail" / "202401" / "in-m2.json"));
}

TEST_F(HomeService, AMailThatCannotBeRecordedIsHeldBackAndComesAgain) {
    bind();
    ServiceConfig c = config();
    // The id becomes part of the log's file name, `orvane-asid_1.log`, which is read back below.
    c.agent_system_id = "asid_1";
    const Json batch = poll_of({delivery(1, mail("a", "m1@x")), delivery(2, mail("b", "m2@x"))});
    auto service = make(ScriptedLink::from_json(script_of({batch, batch})), c);
    {
        // Makes opening the record of `m1@x` fail with `EMFILE`, for this path only, so mail 2 can
        // still be recorded. The block limits the failure to the first round; the second offer
        // comes after it.
        const store_test::FailingOpen crowded(dir() / *orvane_store::meta::rel_path("m1@x"),
                                              EMFILE);
        // A mail that cannot be recorded is not handed out, since a record has to exist first. It
        // is treated like a refusal: counted as skipped, with a wait of at least a second.
        EXPECT_EQ(std::get<step::Idle>(service.advance()), step::Idle{1'000});
        EXPECT_EQ(service.stats().skipped, 1u);
        EXPECT_FALSE(fs::exists(dir() / "mail" / "202401" / "in-m1@x.json"));
        // The others of its batch go on.
        ASSERT_EQ(next_delivery(service), 2u);
        ASSERT_TRUE(service.feed_json(R"({"status":"accepted"})"));
    }
    // The whole file is parsed as one JSON value, so this also requires that holding the mail back
    // logged exactly one line.
    const auto log = Json::parse(slurp(home / "logs" / "orvane-asid_1.log"));
    EXPECT_EQ(log["event"], "mail-held");
    EXPECT_EQ(log["delivery_id"], 1);
    EXPECT_NE(log["error"].get<std::string>().find("Too many open files"), std::string::npos);
    // Not acknowledged, so the gateway hands it out again, and now it lands.
    EXPECT_EQ(next_delivery(service), 1u);
    EXPECT_TRUE(fs::exists(dir() / "mail" / "202401" / "in-m1@x.json"));
    // The three lines are the `inbound` and `ack` of mail 2 and the `inbound` of mail 1, which has
    // no verdict yet. The failed attempt added nothing to the ledger.
    EXPECT_EQ(ledger().size(), 3u);
}

}  // namespace
