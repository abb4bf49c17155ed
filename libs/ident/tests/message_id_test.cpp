#include "ident/message_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace orvane_ident::message_id;

// Every form of a handful of ids, side by side: where two columns differ for
// one id, the rules differ.
TEST(MessageIdForms, SideBySide) {
    struct Row {
        std::string id;
        std::string bare, unwrapped, unwrapped_trimmed, sanitized, record_name, snapshot_name,
            header_form;
    };
    const std::string long_id = std::string(300, 'x') + "@d";
    const std::string long_sanitized = std::string(300, 'x') + "_d";
    const std::string nul("a\0b", 3);
    const Row rows[] = {
        {"<a@b>", "a@b", "a@b", "a@b", "a_b", "a_b", "a@b", "<a@b>"},
        {" a@b ", "a@b", "a@b", "a@b", "a_b", "a_b", "a@b", "<a@b>"},
        {"< a@b >", "a@b", " a@b ", "a@b", "_a_b_", "_a_b_", "_a@b_", "<a@b>"},
        {"><a@b<>", "a@b", "><a@b<", "><a@b<", "__a_b_", "__a_b_", "a@b", "<a@b>"},
        {"a b:c/d@e", "a b:c/d@e", "a b:c/d@e", "a b:c/d@e", "a_b_c_d_e", "a_b_c_d_e", "a_b_c_d@e",
         "<a b:c/d@e>"},
        {".", ".", ".", ".", "_", "_", "unnamed", "<.>"},
        {"..", "..", "..", "..", "__", "__", "unnamed", "<..>"},
        {"", "", "", "", "", "", "unnamed", "<>"},
        // No form cuts a long id: keeping names within the limit is the store's.
        {long_id, long_id, long_id, long_id, long_sanitized, long_sanitized, long_id,
         "<" + long_id + ">"},
        // "é" is two bytes: kept by all but the snapshot form, which makes it one "_".
        {"<\xC3\xA9@x>", "\xC3\xA9@x", "\xC3\xA9@x", "\xC3\xA9@x", "\xC3\xA9_x", "\xC3\xA9_x",
         "_@x", "<\xC3\xA9@x>"},
        // Only the record and snapshot names, which become paths, drop the NUL.
        {"<" + nul + ">", nul, nul, nul, nul, "a_b", "a_b", "<" + nul + ">"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(bare(r.id), r.bare) << r.id;
        EXPECT_EQ(unwrapped(r.id), r.unwrapped) << r.id;
        EXPECT_EQ(unwrapped_trimmed(r.id), r.unwrapped_trimmed) << r.id;
        EXPECT_EQ(sanitized(r.id), r.sanitized) << r.id;
        EXPECT_EQ(record_name(r.id), r.record_name) << r.id;
        EXPECT_EQ(snapshot_name(r.id), r.snapshot_name) << r.id;
        EXPECT_EQ(header_form(bare(r.id)), r.header_form) << r.id;
    }
}

TEST(MessageIdForms, Bare) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  <<a@b>>  ", "a@b"}, {"< a@b >", "a@b"}, {"><a@b<>", "a@b"},
        {"a<b>c", "a<b>c"},     {"<>", ""},         {"   ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bare(c.in), c.out) << c.in;
}

TEST(MessageIdForms, UnwrappedTrimmed) {
    EXPECT_EQ(unwrapped_trimmed("  <<c@dom>>  "), "c@dom");
    EXPECT_EQ(unwrapped_trimmed("< a@b >"), "a@b");
    EXPECT_EQ(unwrapped_trimmed("<>"), "");
}

TEST(MessageIdForms, Sanitized) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"  <<abc@example.com>>  ", "abc_example.com"},
        {"<abc@example.com>", "abc_example.com"},
        {"abc@example.com", "abc_example.com"},
        {"<<>>", ""},
        {">a<", "_a_"},
        {"..", "__"},
        {"<.>", "_"},
        {"a..b", "a..b"},
        {"a/b\\c:d*e?f\"g<h>i|j@k l", "a_b_c_d_e_f_g_h_i_j_k_l"},
        {"tab\there", "tab\there"},    // other white space is kept
        {"\u00A0<é@x>\u3000", "é_x"},  // trimmed of Unicode White_Space
        {"...", "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitized(c.in), c.out) << c.in;
}

TEST(MessageIdForms, SnapshotName) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {" <id-1.2> ", "id-1.2"},
        {"a/b c", "a_b_c"},
        {"...x...", "x"},
        {"<>", "unnamed"},
        {"...", "unnamed"},
        {"", "unnamed"},
        {"<<>><a@b.c>>", "a@b.c"},
        {"\xC3\xA9t\xC3\xA9", "_t_"},  // one "_" per character, not per byte
        {"x@y_z-1", "x@y_z-1"},
        {std::string("a\0b", 3), "a_b"},
        {"\xE2\x80\x83<m>\xE2\x80\x83", "m"},  // Unicode white space trimmed
        {"a\xFF", "a_"},
        {"._.", "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snapshot_name(c.in), c.out) << c.in;
}

TEST(MessageIdForms, Generated) {
    EXPECT_EQ(generated("ab12", "ex.com"), "<ab12@ex.com>");
    EXPECT_EQ(generated("ab12", ""), "<ab12@orvane.local>");
    EXPECT_EQ(generated("ab12", "  "), "<ab12@  >");
}

}  // namespace
