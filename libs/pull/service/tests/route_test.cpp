// Routing a delivery by the bindings of a temporary home: which binding,
// which session, and the refusals; the direct-reply lookup.

#include "pull/service/route.hpp"

#include <gtest/gtest.h>

#include "pull/tests/fixture.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "store/thread_ledger.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane_pull::service;
using pull_test::Json;
using pull_test::TempHome;

class RouteTest : public TempHome {
  protected:
    ServiceConfig config() const {
        ServiceConfig c = ServiceConfig::make("http://gw", "k");
        c.home = home;
        c.anchor = "/ws/now";
        return c;
    }
    static RawDelivery delivery(const std::string& email) {
        RawDelivery d;
        d.id = 1;
        d.email = email;
        return d;
    }
    static Envelope envelope(const std::string& thread, Json payload = Json::object()) {
        Envelope e;
        e.thread_id = thread;
        e.payload = std::move(payload);
        return e;
    }
    // Fills in the gateway only when the document names none. The default ends in a slash while
    // the configured base URL does not, so every test that relies on it also needs the comparison
    // to disregard that slash.
    fs::path bind(const std::string& system, const std::string& dir, Json doc) {
        if (!doc.contains("gateway_url")) doc["gateway_url"] = "http://gw/";
        return put_binding(system, dir, doc);
    }
    // A fresh-session source that counts its calls.
    FreshSession counting(int& calls) {
        // The counter is captured by reference, so it must outlive the returned source. It goes up
        // before the text is built, which makes the first session `fresh-1`, and a test can tell
        // from the number how many sessions were drawn before.
        return [&calls] {
            ++calls;
            return std::string("fresh-") + std::to_string(calls);
        };
    }
    // Members of `extra` are written last and so override the id or direction set here. The
    // assertion sits in a helper that returns void: a failure marks the test as failed but leaves
    // only this function, and the calling test runs on.
    void outbound_meta(const fs::path& dir, const std::string& id, Json extra) {
        Json record = {{"message_id", id}, {"direction", "outbound"}};
        for (auto& [k, v] : extra.items())
            record[k] = v;
        ASSERT_TRUE(store_test::place_record(dir, record));
    }
};

// Both sides are normalised before they are compared: the delivery's `  Me@X \n` and the binding's
// `ME@x` meet as `me@x`, which is also the address the route reports. The root `root-1` has no
// edge, so exactly one fresh session is drawn.
TEST_F(RouteTest, FindsTheBindingOfTheTrimmedLowerCasedAddress) {
    const fs::path path = bind("sys", "me_x", Json{{"email", "ME@x"}});
    LocalRouter router(config());
    int calls = 0;
    auto route = router.route(delivery("  Me@X \n"), envelope("root-1"), counting(calls));
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(*route, DeliveryRoute::fresh("me@x", path.string(), "root-1", "fresh-1"));
    EXPECT_EQ(route->resolution, "new");
    EXPECT_EQ(calls, 1);
}

// A binding for another gateway is refused as `Unknown`, just like an address with no binding.
// Only the JSON value `true` pauses a binding; the text `"true"` and the number 1 leave it
// routing.
TEST_F(RouteTest, Refusals) {
    bind("sys", "other_gw", Json{{"email", "o@x"}, {"gateway_url", "http://elsewhere"}});
    bind("sys", "paused", Json{{"email", "p@x"}, {"paused", true}});
    bind("sys", "paused_text", Json{{"email", "t@x"}, {"paused", "true"}});
    bind("sys", "paused_one", Json{{"email", "one@x"}, {"paused", 1}});
    LocalRouter router(config());
    int calls = 0;
    struct Case {
        const char* email;
        std::optional<RouteSkip> skip;
    };
    const Case cases[] = {
        {"nobody@x", RouteSkip::Unknown}, {"o@x", RouteSkip::Unknown},
        {"p@x", RouteSkip::Paused},       {"t@x", std::nullopt},
        {"one@x", std::nullopt},          {"", RouteSkip::Unknown},
    };
    for (const Case& c : cases) {
        auto route = router.route(delivery(c.email), envelope("r"), counting(calls));
        if (c.skip) {
            ASSERT_FALSE(route.has_value()) << c.email;
            EXPECT_EQ(route.error(), *c.skip) << c.email;
        } else {
            EXPECT_TRUE(route.has_value()) << c.email;
        }
    }
    EXPECT_EQ(token(RouteSkip::Unknown), "unknown");
    EXPECT_EQ(token(RouteSkip::Paused), "paused");

    // Without a home nothing is known.
    ServiceConfig no_home = config();
    // `p@x` is paused in the home used above, so getting `Unknown` here and not `Paused` shows
    // that the bindings play no part once the home is unset.
    no_home.home.reset();
    auto none = LocalRouter(no_home).route(delivery("p@x"), envelope("r"), counting(calls));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), RouteSkip::Unknown);
}

TEST_F(RouteTest, AnEmptyBaseUrlMatchesEveryGateway) {
    bind("sys", "o", Json{{"email", "o@x"}, {"gateway_url", "http://elsewhere"}});
    ServiceConfig c = config();
    c.base_url = "";
    int calls = 0;
    EXPECT_TRUE(LocalRouter(c).route(delivery("o@x"), envelope("r"), counting(calls)).has_value());
}

// Two systems bind the same address, and the one under `a` is chosen over the one under `b`. The
// binding path is compared because the address would be the same for either.
TEST_F(RouteTest, TheFirstBindingInScanOrderWins) {
    const fs::path first = bind("a", "me", Json{{"email", "me@x"}});
    bind("b", "me", Json{{"email", "me@x"}});
    int calls = 0;
    auto route = LocalRouter(config()).route(delivery("me@x"), envelope("r"), counting(calls));
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->binding_path, first.string());
}

TEST_F(RouteTest, ThreadEdgesGiveFollowupOrMoved) {
    // The binding directory's name differs in case from address_dir_name(address):
    // the thread edge lies in the binding's own directory.
    const fs::path path = bind("sys", "Me_X", Json{{"email", "me@x"}});
    // The store is opened on the directory that holds the binding, `Me_X`. A router that derived
    // the directory from the address would look elsewhere and find none of these edges.
    const auto store = orvane_store::Store::at(path.parent_path());
    using orvane_store::thread_ledger::ThreadEdge;
    // The three edges differ in their recorded anchor. `/ws/now` equals the configured anchor and
    // an empty one cannot conflict with it, so both continue their stored session; `/ws/old`
    // differs, so that thread moves and gets a new session.
    ASSERT_TRUE(store.write_thread_edge(ThreadEdge{"same", "/ws/now", "", "s-same", "t"}));
    ASSERT_TRUE(store.write_thread_edge(ThreadEdge{"moved", "/ws/old", "", "s-old", "t"}));
    ASSERT_TRUE(store.write_thread_edge(ThreadEdge{"blank", "", "", "s-blank", "t"}));
    LocalRouter router(config());
    int calls = 0;
    const std::string p = path.string();
    EXPECT_EQ(router.route(delivery("me@x"), envelope("same"), counting(calls)),
              DeliveryRoute::followup("me@x", p, "same", "s-same"));
    EXPECT_EQ(router.route(delivery("me@x"), envelope("blank"), counting(calls)),
              DeliveryRoute::followup("me@x", p, "blank", "s-blank"));
    // A follow-up reuses the stored session and must not draw a fresh one. That is why the moved
    // thread then gets `fresh-1` and the root without an edge `fresh-2`.
    EXPECT_EQ(calls, 0);
    auto moved = router.route(delivery("me@x"), envelope("moved"), counting(calls));
    EXPECT_EQ(moved,
              DeliveryRoute::anchor_moved("me@x", p, "moved", "fresh-1", "/ws/old", "thread"));
    EXPECT_EQ(moved->moved_from_edge, "thread");
    EXPECT_EQ(router.route(delivery("me@x"), envelope("unknown-root"), counting(calls)),
              DeliveryRoute::fresh("me@x", p, "unknown-root", "fresh-2"));
}

TEST_F(RouteTest, DirectEdgeOfARepliedOutboundMail) {
    const fs::path path = bind("sys", "me_x", Json{{"email", "me@x"}});
    const fs::path dir = path.parent_path();
    // The records cover each outcome in turn: a session with no anchor, one with an old anchor,
    // one with the current anchor, then a blank session and one that is not text. The padding
    // around `s-direct` and `/ws/old` must be trimmed before use.
    outbound_meta(dir, "out-1", Json{{"session_id", "  s-direct \t"}});
    outbound_meta(dir, "out-2", Json{{"session_id", "s-2"}, {"workspace_path", " /ws/old "}});
    outbound_meta(dir, "out-3", Json{{"session_id", "s-3"}, {"workspace_path", "/ws/now"}});
    outbound_meta(dir, "out-blank", Json{{"session_id", "   "}});
    outbound_meta(dir, "out-typed", Json{{"session_id", 5}});
    ASSERT_TRUE(store_test::place_record(
        dir, Json{{"message_id", "in-1"}, {"direction", "inbound"}, {"session_id", "s-in"}}));

    EXPECT_EQ(direct_edge(dir, Json{{"in_reply_to", "<out-1>"}}), (DirectEdge{"s-direct", ""}));
    EXPECT_EQ(direct_edge(dir, Json{{"references", "a <out-2>"}}), (DirectEdge{"s-2", "/ws/old"}));
    // None of these yields an edge: a blank or numeric session, an inbound parent, an id with no
    // record, a payload without a parent, a payload that is no object, and an id shaped like a
    // path.
    for (const Json& payload :
         {Json{{"in_reply_to", "out-blank"}}, Json{{"in_reply_to", "out-typed"}},
          Json{{"in_reply_to", "in-1"}}, Json{{"in_reply_to", "missing"}}, Json::object(),
          Json("not an object"), Json{{"in_reply_to", "../../../etc/passwd"}}})
        EXPECT_FALSE(direct_edge(dir, payload).has_value()) << payload.dump();

    LocalRouter router(config());
    int calls = 0;
    const std::string p = path.string();
    // An edge without an anchor is direct whatever the configured one.
    EXPECT_EQ(router.route(delivery("me@x"), envelope("t", Json{{"in_reply_to", "out-1"}}),
                           counting(calls)),
              DeliveryRoute::direct("me@x", p, "t", "s-direct"));
    // The anchor recorded with `out-3` equals the configured `/ws/now`, so its session is
    // continued as it stands and the counter stays at 0.
    EXPECT_EQ(router.route(delivery("me@x"), envelope("t", Json{{"in_reply_to", "out-3"}}),
                           counting(calls)),
              DeliveryRoute::direct("me@x", p, "t", "s-3"));
    EXPECT_EQ(calls, 0);
    // `out-2` was sent from `/ws/old`, so its session is not continued: the route carries a fresh
    // one, the old anchor, and `direct` as the kind of edge it moved from, where a thread edge
    // would give `thread`.
    EXPECT_EQ(router.route(delivery("me@x"), envelope("t", Json{{"in_reply_to", "out-2"}}),
                           counting(calls)),
              DeliveryRoute::anchor_moved("me@x", p, "t", "fresh-1", "/ws/old", "direct"));
    // With no configured anchor the recorded one cannot differ.
    ServiceConfig no_anchor = config();
    no_anchor.anchor = "";
    EXPECT_EQ(LocalRouter(no_anchor).route(
                  delivery("me@x"), envelope("t", Json{{"in_reply_to", "out-2"}}), counting(calls)),
              DeliveryRoute::direct("me@x", p, "t", "s-2"));
    // The parent named only in a mail header is not consulted.
    EXPECT_EQ(
        router
            .route(delivery("me@x"), envelope("t", Json{{"headers", {{"in-reply-to", "out-1"}}}}),
                   counting(calls))
            ->resolution,
        "new");
}

// `<out@gw>` and `out_gw` clean to the same name, so finding a record by name is not enough: the
// id in the record has to match too. Otherwise a reply to `out_gw` would continue session `s-1` of
// a different mail.
TEST_F(RouteTest, ADirectEdgeIsTheRepliedMailsOwnRecord) {
    const fs::path dir = bind("sys", "me_x", Json{{"email", "me@x"}}).parent_path();
    outbound_meta(dir, "<out@gw>", Json{{"session_id", "s-1"}});
    // An id that cleans to the same name, never sent from here.
    EXPECT_FALSE(direct_edge(dir, Json{{"in_reply_to", "out_gw"}}).has_value());
    ASSERT_TRUE(store_test::place_record(
        dir, Json{{"message_id", "out_gw"}, {"direction", "inbound"}, {"session_id", "s-in"}}));
    EXPECT_FALSE(direct_edge(dir, Json{{"in_reply_to", "out_gw"}}).has_value());
    // Placing the inbound `out_gw` must not hide the outbound record either: asked for by its own
    // id, with or without the angle brackets, the outbound mail still gives `s-1`.
    EXPECT_EQ(direct_edge(dir, Json{{"in_reply_to", "out@gw"}}), (DirectEdge{"s-1", ""}));
}

TEST_F(RouteTest, AddressDirOf) {
    EXPECT_EQ(address_dir_of("/h/systems/s/a/pelquorix.json"), "/h/systems/s/a");
    EXPECT_EQ(address_dir_of("pelquorix.json"), "");
    // The empty path and the root both answer `.`, unlike `parent_path` of `std::filesystem`,
    // which gives an empty path and `/`. A bare file name still answers an empty string, so the
    // two cases must be kept apart.
    EXPECT_EQ(address_dir_of(""), ".");
    EXPECT_EQ(address_dir_of("/"), ".");
    EXPECT_EQ(address_dir_of("/pelquorix.json"), "/");
}

// This router accepts a recipient other than its identity and reports the identity as the address.
// There is no binding behind the route, so the path is empty, and so is the session: the fresh
// source is not called.
TEST_F(RouteTest, AllowAllRoutesToTheIdentityAsNew) {
    AllowAll router("me@x");
    int calls = 0;
    auto route = router.route(delivery("someone@else"), envelope("t"), counting(calls));
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(*route, DeliveryRoute::fresh("me@x", "", "t", ""));
    EXPECT_FALSE(route->moved_from.has_value());
    EXPECT_FALSE(route->moved_from_edge.has_value());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(router.route(delivery(""), envelope(""), counting(calls))->thread_root, "");
}

TEST_F(RouteTest, BindingsThatCannotBeReadArePassedOver) {
    // Four entries that cannot serve as a binding: an object that is never closed, an array, a
    // directory where the file should be, and a dangling link. Their names sort ahead of `e_good`,
    // so a scan by name meets them first and must carry on past each.
    put_binding("sys", "a_broken", std::string("{\"email\": \"me@x\""));
    put_binding("sys", "b_array", std::string("[\"me@x\"]"));
    fs::create_directories(home / "systems" / "sys" / "c_dir" / "pelquorix.json");
    fs::create_symlink(home / "missing", home / "systems" / "sys" / "d_dangling");
    const fs::path good = bind("sys", "e_good", Json{{"email", "me@x"}});
    int calls = 0;
    auto route = LocalRouter(config()).route(delivery("me@x"), envelope("r"), counting(calls));
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->binding_path, good.string());
}

}  // namespace
