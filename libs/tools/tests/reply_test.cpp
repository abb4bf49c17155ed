/*
 * Pins the exact compact JSON of the reply builders. Each shape opens with success, and its other
 * keys follow in a fixed order, so a reordering fails here as surely as a changed value.
 */
#include "tools/reply.hpp"

#include <gtest/gtest.h>

namespace {

namespace reply = orvane_tools::reply;
using orvane_base::dump_compact;

TEST(Reply, EveryShapeStartsWithSuccessAndKeepsTheOrderOfWhatFollows) {
    const struct {
        orvane_base::Json made;
        const char* text;
    } cases[] = {
        {reply::success(), R"({"success":true})"},
        {reply::outcome(false), R"({"success":false})"},
        {reply::failure("not activated"), R"({"success":false,"error":"not activated"})"},
        {reply::refusal("ADDRESS_DIR_REQUIRED"),
         R"({"success":false,"error_code":"ADDRESS_DIR_REQUIRED"})"},
        {reply::for_action(true, "bind", "activated"),
         R"({"success":true,"action":"bind","reason":"activated"})"},
        {reply::for_action(false, "move", "re-activation-required"),
         R"({"success":false,"action":"move","reason":"re-activation-required"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_compact(c.made), c.text);

    // A built reply can be extended by its caller: instruction is appended after error, and
    // although error is assigned last, it still prints second.
    orvane_base::Json out = reply::failure("e");
    out["instruction"] = "i";
    out["error"] = "f";  // a key set again keeps its place
    EXPECT_EQ(dump_compact(out), R"({"success":false,"error":"f","instruction":"i"})");
}

}  // namespace
