/*
 * Pins the exact text of rendered ledger lines and of the failure messages. The first test covers
 * how JSON values turn into text and what remains when a field is absent or skipped, the second
 * the name lookup and the order in which the two inputs are checked.
 */
#include "core/ledger_lines.hpp"

#include <gtest/gtest.h>

namespace {

using orvane_node::ledger_line;

TEST(LedgerLine, RendersFields) {
    EXPECT_EQ(ledger_line("pull.ack", R"({"count":3,"gateway":"g","extra":[1]})").value(),
              "[orvane-pull] ack 3 id(s) gw=g");
    EXPECT_EQ(ledger_line("pull.ack", "[1,2]").value(),
              "[orvane-pull] ack {count} id(s) gw={gateway}");
    EXPECT_EQ(ledger_line("pull.skip", R"({"email":true,"reason":null})").value(),
              "[orvane-pull] skip true: {reason} (mail stays pending)");
    // Numbers keep their JSON form: 3.0 its fraction and -1 its sign.
    EXPECT_EQ(ledger_line("pull.ack", R"({"count":3.0,"gateway":-1})").value(),
              "[orvane-pull] ack 3.0 id(s) gw=-1");
    EXPECT_EQ(ledger_line("pull.auth_fatal", R"({"gateway":"g","status":401,"streak":2})").value(),
              "[orvane-v2] auth fatal on gw=g (status=401, streak=2) \u2014 stream stopped");
    EXPECT_EQ(ledger_line("pull.no_binding", "{}").value(),
              "[orvane-pull] no agent-scope binding \u2014 polling not started (push path "
              "unchanged; address-code activation enables it)");
}

TEST(LedgerLine, Failures) {
    EXPECT_EQ(ledger_line("pull.nope", "{}").error(), "unknown ledger template \"pull.nope\"");
    // One capital letter is enough to miss, as names are compared exactly.
    EXPECT_EQ(ledger_line("Pull.ack", "{}").error(), "unknown ledger template \"Pull.ack\"");
    EXPECT_EQ(ledger_line("a\"b\\c\n", "{}").error(), "unknown ledger template \"a\\\"b\\\\c\\n\"");
    // Both the name and the JSON are bad here, so getting the JSON message proves that the fields
    // are read first.
    const auto bad = ledger_line("pull.nope", "{x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("fields is not valid JSON: parse error at line 1", 0), 0u)
        << bad.error();
}

}  // namespace
