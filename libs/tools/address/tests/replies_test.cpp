/*
 * Pins the replies for binding, restoring, pausing, resuming, unbinding and activating an address,
 * down to the order of their keys. Each test hands plain values to a reply builder and looks only
 * at the JSON returned, so the tests share no state and can run in any order. Some replies are
 * compared as one compact dump, which fixes keys, order and values together. Others have their key
 * order checked through keys_of and then selected members one by one.
 */
#include "tools/address/replies.hpp"

#include "tools/address/tests/lifecycle_fixture.hpp"

namespace {

using namespace orvane_tools::address;
using orvane_base::dump_compact;
using tools_test::keys_of;

TEST(LifecycleReplies, BindRepliesNeedingNoGateway) {
    // The fourth argument comes back as pointer_written and the last as pointer_path.
    const Json bound = already_bound("a@x.io", "s1", "/h/p.json", true, "/p/.pelquorix");
    EXPECT_EQ(keys_of(bound),
              "success,action,reason,email,system_id,path,gateway_calls,pointer_written,"
              "pointer_path,note");
    // The count is part of the reply although nothing was called, so an agent can tell that no
    // code was used up.
    EXPECT_EQ(bound["gateway_calls"], 0);
    EXPECT_EQ(bound["pointer_path"], "/p/.pelquorix");
    EXPECT_EQ(bound["note"],
              "binding already carries a key \u2014 nothing was called, no code was consumed, the "
              "key is untouched");

    // A restore has no note, and pointer_path stays in the reply as an empty text when no pointer
    // was written.
    const Json back = restored("a@x.io", "s1", "/h/p.json", false, "");
    EXPECT_EQ(dump_compact(back),
              R"({"success":true,"action":"bind","reason":"restored","email":"a@x.io",)"
              R"("system_id":"s1","path":"/h/p.json","gateway_calls":0,"pointer_written":false,)"
              R"("pointer_path":""})");
}

TEST(LifecycleReplies, RestoreFailures) {
    // An empty reason falls back to "restore-failed"; the next check shows that a non-empty one,
    // "rename-failed", is passed through instead.
    EXPECT_EQ(
        dump_compact(restore_failed("a@x.io", "", "/p")),
        R"({"success":false,"action":"bind","reason":"restore-failed","email":"a@x.io","path":"/p"})");
    EXPECT_EQ(restore_failed("a@x.io", "rename-failed", "/p")["reason"], "rename-failed");
    EXPECT_EQ(
        dump_compact(restore_email_mismatch("a@x.io", "/p")),
        R"({"success":false,"action":"bind","reason":"email-mismatch","email":"a@x.io","path":"/p"})");
}

// The note depends on success and reason together: "paused" with success has it, while
// "already-paused" and "write-failed" do not. The keys action and email come after path, and the
// note comes last.
TEST(LifecycleReplies, PauseAndResumeNotesOnlyOnAChange) {
    struct Case {
        bool pause;
        bool success;
        const char* reason;
        const char* want;
    } cases[] = {
        {true, true, "paused",
         R"({"success":true,"reason":"paused","path":"/p","action":"pause","email":"a@x.io",)"
         R"("note":"receiving stopped locally; the cloud key is untouched )"
         "\u2014"
         R"( resume to continue"})"},
        {true, true, "already-paused",
         R"({"success":true,"reason":"already-paused","path":"/p","action":"pause","email":"a@x.io"})"},
        {true, false, "write-failed",
         R"({"success":false,"reason":"write-failed","path":"/p","action":"pause","email":"a@x.io"})"},
        {false, true, "resumed",
         R"({"success":true,"reason":"resumed","path":"/p","action":"resume","email":"a@x.io",)"
         "\"note\":\"receiving resumed locally (0 gateway calls)\"}"},
        {false, true, "already-active",
         R"({"success":true,"reason":"already-active","path":"/p","action":"resume","email":"a@x.io"})"},
        // A failure never gets the note, even with the success word.
        {false, false, "resumed",
         R"({"success":false,"reason":"resumed","path":"/p","action":"resume","email":"a@x.io"})"},
    };
    // One table serves both builders; the pause flag picks which is called. The reason is printed
    // on a mismatch to identify the row.
    for (const auto& c : cases) {
        const Json got = c.pause ? paused("a@x.io", c.success, c.reason, "/p")
                                 : resumed("a@x.io", c.success, c.reason, "/p");
        EXPECT_EQ(dump_compact(got), c.want) << c.reason;
    }
}

TEST(LifecycleReplies, UnboundKeysFollowTheOutcome) {
    // The facts claim a cleared pointer at "/x", yet the failed reply must mention neither: with
    // success false, only the detail is added after email.
    UnbindFacts failed{false, "rename-failed", "/p", "/p.unbound", "permission denied", true, "/x"};
    EXPECT_EQ(dump_compact(unbound("a@x.io", failed)),
              R"({"success":false,"reason":"rename-failed","path":"/p","archived":"/p.unbound",)"
              R"("action":"unbind","email":"a@x.io","detail":"permission denied"})");

    // A first successful archive reports the pointer and ends with the note. There is no detail
    // here, so no such key appears.
    UnbindFacts done{true, "archived", "/p", "/p.unbound", std::nullopt, true, "/w/.pelquorix"};
    const Json out = unbound("a@x.io", done);
    EXPECT_EQ(keys_of(out),
              "success,reason,path,archived,action,email,pointer_cleared,pointer_path,note");
    EXPECT_EQ(out["pointer_cleared"], true);
    EXPECT_EQ(out["pointer_path"], "/w/.pelquorix");
    EXPECT_EQ(out["note"],
              "binding archived locally (key bytes kept for a code-less re-bind); the cloud key "
              "is untouched \u2014 bind restores receiving");

    // Repeating an unbind still succeeds, but with no pointer cleared and the reason
    // "already-archived" the reply stops at email.
    UnbindFacts again{true, "already-archived", "/p", "/p.unbound", std::nullopt, false, ""};
    EXPECT_EQ(keys_of(unbound("a@x.io", again)), "success,reason,path,archived,action,email");
}

TEST(ActivationReplies, FailureByStatus) {
    // Each row gives a status and the gateway's error text, then the code, error text, retry flag
    // and opening of the hint expected for them. An empty error is replaced by a text naming the
    // status, while " taken " keeps its spaces. Only status 0 is retryable in this table; 503 is
    // not. A 200 that reaches this builder is still reported as GATEWAY_ERROR.
    struct Case {
        int64_t status;
        const char* error;
        const char* code;
        const char* want_error;
        bool retryable;
        const char* hint_start;
    } cases[] = {
        {0, "", "NETWORK", "activation failed (status 0)", true, "gateway unreachable"},
        {400, "bad code", "CODE_INVALID", "bad code", false, "the code was rejected"},
        {403, "", "CODE_ADDRESS_MISMATCH", "activation failed (status 403)", false,
         "this code was issued for a different address \u2014"},
        {404, "", "ADDRESS_CODE_UNAVAILABLE", "activation failed (status 404)", false,
         "this gateway has no address-code service"},
        {409, " taken ", "ADDRESS_ACTIVE", " taken ", false, "this address is already active"},
        {200, "", "GATEWAY_ERROR", "activation failed (status 200)", false,
         "internal gateway failure"},
        {503, "", "GATEWAY_ERROR", "activation failed (status 503)", false,
         "internal gateway failure"},
    };
    for (const auto& c : cases) {
        const Json got = activation_failure(c.status, c.error);
        // The key set is the same for every row, so a reader of the reply never has to test
        // whether hint or retryable is there.
        EXPECT_EQ(keys_of(got), "success,error_code,error,hint,retryable,status");
        EXPECT_EQ(got["success"], false);
        EXPECT_EQ(got["error_code"], c.code) << c.status;
        EXPECT_EQ(got["error"], c.want_error) << c.status;
        EXPECT_EQ(got["retryable"], c.retryable) << c.status;
        EXPECT_EQ(got["status"], c.status);
        // Only the opening of the hint is compared, so its later wording can change without
        // breaking this test.
        EXPECT_TRUE(got["hint"].get<std::string>().starts_with(c.hint_start)) << c.status;
    }
}

TEST(ActivationReplies, NotSentIsNotRetryable) {
    // Status 0 also stands for an unreachable gateway in the table above, where it is retryable.
    // The flag therefore cannot be derived from the status alone: a request that was refused
    // before sending has the same status but must not be repeated.
    const Json got = activation_not_sent("only http and https URLs are fetched");
    EXPECT_EQ(keys_of(got), "success,error_code,error,hint,retryable,status");
    EXPECT_EQ(got["error"], "only http and https URLs are fetched");
    EXPECT_EQ(got["retryable"], false);
    EXPECT_EQ(got["status"], 0);
    // A failed save is shaped as a bind reply, with action and reason, not as an activation reply
    // with error_code and hint.
    EXPECT_EQ(
        dump_compact(persist_failed("why", "a@x.io")),
        R"({"success":false,"action":"bind","reason":"persist-failed","error":"why","email":"a@x.io"})");
}

}  // namespace
