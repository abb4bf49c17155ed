/*
 * Pins the calibrator's gate, welcome body and reply envelope as exact compact JSON, so key order
 * counts as much as values. Status and response are passed in by hand.
 */
#include "tools/calibrator.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_tools::calibrator;
using orvane_base::dump_compact;

// Both arguments must hold: a true flag with an empty text is refused just as a false flag with a
// text is.
TEST(Calibrator, MayCallOnlyWhenActivated) {
    EXPECT_TRUE(may_call(true, "k"));
    EXPECT_FALSE(may_call(true, ""));
    EXPECT_FALSE(may_call(false, "k"));
    EXPECT_EQ(dump_compact(not_activated()), R"({"success":false,"error":"not activated"})");
    EXPECT_EQ(welcome_body(), R"({"to":[]})");
}

// 200, 201 and 202 succeed, while 0, 300, 403 and 500 fail. Absent fields get defaults, but a
// present cc or email_id passes through with its type, even null or 17. An error that is empty or
// not text gives way to the status wording.
TEST(Calibrator, Envelope) {
    struct Case {
        int64_t status;
        Json response;
        const char* want;
    } cases[] = {
        {200, Json::object(), R"({"success":true,"email_id":"","message_id":"","cc":[]})"},
        {202,
         {{"cc", "x@y"}, {"message_id", "<m>"}, {"email_id", "e1"}},
         R"({"success":true,"email_id":"e1","message_id":"<m>","cc":"x@y"})"},
        {201,
         {{"email_id", 17}, {"cc", nullptr}},
         R"({"success":true,"email_id":17,"message_id":"","cc":null})"},
        {500,
         {{"error", ""}},
         R"j({"success":false,"error":"welcome request failed (status 500)"})j"},
        {0, Json::object(), R"j({"success":false,"error":"welcome request failed (status 0)"})j"},
        {403, {{"error", "anchor mismatch"}}, R"({"success":false,"error":"anchor mismatch"})"},
        {300,
         {{"error", 3}},
         R"j({"success":false,"error":"welcome request failed (status 300)"})j"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_compact(envelope(c.status, c.response)), c.want) << c.status;
}

}  // namespace
