// The whole tree of the agent home, named by the layout.

#include "store/layout.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace layout = orvane_store::layout;

// The expected names are written out in full instead of being built from the layout's constants. A
// changed constant therefore fails here, before it can make a program look past files already on
// disk.
TEST(Layout, EveryNameOfTheTree) {
    const fs::path home = "/h";
    const fs::path system = layout::system_dir(home, "s1");
    const fs::path address = layout::address_dir(home, "s1", "A+b@c.d");
    const fs::path mail = layout::mail_dir(address);
    // Two entries are built from another name. The archived binding is the binding file's full
    // path plus ".unbound", and a thread edge lies in a directory named by the first two
    // characters of its key, so "ab12" goes to anchor/ab/ab12.json.
    const std::pair<fs::path, std::string> names[] = {
        {layout::systems_dir(home), "/h/systems"},
        {system, "/h/systems/s1"},
        {layout::gateway_record(system), "/h/systems/s1/orvane_gateway.json"},
        {layout::board_role_prompt_dir(system), "/h/systems/s1/board/role_prompt"},
        {address, "/h/systems/s1/A_b_c.d"},
        {layout::binding_file(address), "/h/systems/s1/A_b_c.d/pelquorix.json"},
        {layout::archived_binding_file(layout::binding_file(address)),
         "/h/systems/s1/A_b_c.d/pelquorix.json.unbound"},
        {layout::board_creds_file(address), "/h/systems/s1/A_b_c.d/board_creds.json"},
        {layout::aliases_file(address), "/h/systems/s1/A_b_c.d/outbound-aliases.json"},
        {layout::ledger_file(address), "/h/systems/s1/A_b_c.d/pelquorix.log"},
        {layout::thread_edge_file(address, "ab12"), "/h/systems/s1/A_b_c.d/anchor/ab/ab12.json"},
        {layout::role_prompt_dir(address), "/h/systems/s1/A_b_c.d/role_prompt"},
        {mail, "/h/systems/s1/A_b_c.d/mail"},
        {layout::month_dir(mail, "202401"), "/h/systems/s1/A_b_c.d/mail/202401"},
        {layout::attachments_dir(mail, "202401"), "/h/systems/s1/A_b_c.d/mail/202401/attch"},
        {layout::index_dir(mail), "/h/systems/s1/A_b_c.d/mail/.search"},
        {layout::index_file(mail), "/h/systems/s1/A_b_c.d/mail/.search/index.db"},
        {layout::system_log_file(home, "asid_1"), "/h/logs/orvane-asid_1.log"},
        {layout::pointer_file("/p"), "/p/.pelquorix"},
    };
    // Compares the stored text. Comparing paths goes component by component and would let a
    // doubled slash pass.
    for (const auto& [path, want] : names)
        EXPECT_EQ(path.native(), want);

    // The result is relative, and both the shard and the file stem are given by the caller,
    // already cleaned.
    EXPECT_EQ(layout::shard_file(layout::kMetaShards, "m1", "m1_x"), "meta/m1/m1_x.json");
    EXPECT_EQ(layout::shard_file(layout::kThreadShards, "t1", "t1_x"), "threads/t1/t1_x.json");
    // The id goes in as given, with its at sign: this function does no cleaning of its own.
    EXPECT_EQ(layout::snapshot_file_name(layout::kInboundPrefix, "m@x"), "in-m@x.json");
    EXPECT_EQ(layout::snapshot_file_name(layout::kOutboundPrefix, "m@x"), "out-m@x.json");
    EXPECT_EQ(layout::role_prompt_name("whoami"), "whoami.md");
    EXPECT_EQ(layout::kCommonRolePrompt, "common.md");
}

TEST(Layout, AnAddressDirectoryIsAlwaysAChildOfItsSystem) {
    // A name of dots alone would mean the system directory or its parent, so each dot is replaced.
    EXPECT_EQ(layout::address_dir_name(".."), "__");
    EXPECT_EQ(layout::address_dir_name("."), "_");
    // Replacing the slash is enough here: ".._x" is an ordinary name, so its dots stay.
    EXPECT_EQ(layout::address_dir("/h", "s", "../x").native(), "/h/systems/s/.._x");
    EXPECT_EQ(layout::address_dir("/h", "s", "a/b").native(), "/h/systems/s/a_b");
}

}  // namespace
