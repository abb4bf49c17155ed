/*
 * Runs a table of templates through LedgerTemplate and compares each result with the expected
 * text. The rows cover missing fields, unpaired braces, duplicate and empty names, and values that
 * themselves look like placeholders.
 */
#include "contract/ledger.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orvane_contract::ledger::Field;
using orvane_contract::ledger::LedgerTemplate;

TEST(LedgerTemplate, Render) {
    // A name runs from "{" to the next "}", so "{a{b}" asks for the field "a{b" and not for "b".
    // With only "a" given the text stays; with "a{b" given as "y", "{a{b}!" becomes "y!".
    struct Case {
        std::string_view tmpl;
        std::vector<Field> fields;
        std::string_view out;
    } cases[] = {
        {"in {from} to {to}", {{"from", "a"}, {"to", "b"}}, "in a to b"},
        {"in {from} to {to}", {{"from", "a"}}, "in a to {to}"},
        {"keep {from here", {{"from", "x"}}, "keep {from here"},
        {"}", {}, "}"},
        {"{a{b}", {{"a", "x"}}, "{a{b}"},
        {"{a{b}!", {{"a{b", "y"}}, "y!"},
        {"<{}>", {{"", "E"}}, "<E>"},
        {"{x}", {{"x", "{x}{y}"}, {"y", "no"}}, "{x}{y}"},  // values are not expanded
        {"{x}{x}", {{"x", "1"}, {"x", "2"}}, "11"},         // the first pair counts
        {"{X}", {{"x", "1"}}, "{X}"},                       // case-sensitive
        {"", {{"a", "b"}}, ""},
        {"€{k}—", {{"k", "ß"}}, "€ß—"},
    };
    for (const auto& c : cases) {
        // The template is printed on a mismatch, which tells which row failed, and the loop goes
        // on to the remaining rows.
        EXPECT_EQ(LedgerTemplate(c.tmpl).render(c.fields), c.out) << c.tmpl;
    }
}

}  // namespace
