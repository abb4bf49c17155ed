/*
 * Checks the search for role prompt files on a small tree built anew for each test.
 * RoleDirs::resolve turns system and address into directories, and read_role tries the address's
 * own file, then the board's, then the board's common file if allowed. The result also records
 * which paths were candidates and whether the fallback supplied the text, and the tables compare
 * these too.
 */
#include "preprocess/roles.hpp"

#include <unistd.h>

#include "fixture.hpp"

namespace {

using namespace orvane_preprocess::roles;
using Paths = std::vector<std::filesystem::path>;

class Roles : public orvane_preprocess_test::TempDir {
  protected:
    void SetUp() override {
        // This must come first, as it creates the directory and sets root, which put writes below.
        TempDir::SetUp();
        put("systems/s1/ann.bot_dom/role_prompt/sales.md", "own sales");
        // The same role exists in both directories with different text, so the text read tells
        // which one won.
        put("systems/s1/board/role_prompt/sales.md", "board sales");
        put("systems/s1/board/role_prompt/dev.md", "board dev");
        put("systems/s1/board/role_prompt/common.md", "common");
        // Both "broken" files are invalid UTF-8, so a lookup that skips only the first would still
        // be caught by the second.
        put("systems/s1/board/role_prompt/broken.md", "bad \xff\xfe bytes");
        put("systems/s1/ann.bot_dom/role_prompt/broken.md", "\xc3");
        put("systems/default/board/role_prompt/whoami.md", "default whoami");
        put("secret.md", "outside");
    }
    // Returns a list of one path, so the tables take element 0 where a single path is needed.
    Paths own(const std::string& file) const {
        return {root / "systems/s1/ann.bot_dom/role_prompt" / file};
    }
    std::filesystem::path board(const std::string& file) const {
        return root / "systems/s1/board/role_prompt" / file;
    }
};

TEST_F(Roles, ResolveDirectories) {
    const RoleDirs dirs = RoleDirs::resolve(root, " s1 ", " ann.bot@dom ");
    EXPECT_EQ(dirs.address_dir, root / "systems/s1/ann.bot_dom/role_prompt");
    EXPECT_EQ(dirs.system_dir, root / "systems/s1/board/role_prompt");
    // A blank system falls back to "default", while a blank address means there is no address
    // directory to search.
    const RoleDirs bare = RoleDirs::resolve(root, "  ", "  ");
    EXPECT_EQ(bare.address_dir, std::nullopt);
    EXPECT_EQ(bare.system_dir, root / "systems/default/board/role_prompt");
    // An address never names the system directory or its parent.
    EXPECT_EQ(RoleDirs::resolve(root, "s1", "..").address_dir, root / "systems/s1/__/role_prompt");
}

TEST_F(Roles, LookupTable) {
    struct Case {
        std::string system, address, role;
        bool allow_common;
        std::string text;
        std::optional<std::filesystem::path> path;
        Paths searched;
        bool used_common;
    };
    // The role is trimmed and lowered before ".md" is added, so " Sales " looks for "sales.md".
    // used_common is true only when the fallback supplied the text: asking for "common" itself
    // finds the same file as an ordinary role, hence false, and the path is listed twice. Rejected
    // names show an empty searched list, meaning that no candidate was even formed.
    const Case cases[] = {
        // The address's own file comes first; all candidates are listed.
        {"s1",
         "ann.bot@dom",
         " Sales ",
         true,
         "own sales",
         own("sales.md")[0],
         {own("sales.md")[0], board("sales.md"), board("common.md")},
         false},
        {"s1",
         "ann.bot@dom",
         "dev",
         false,
         "board dev",
         board("dev.md"),
         {own("dev.md")[0], board("dev.md")},
         false},
        {"s1",
         "ann.bot@dom",
         "Tester",
         true,
         "common",
         board("common.md"),
         {own("tester.md")[0], board("tester.md"), board("common.md")},
         true},
        {"s1",
         "ann.bot@dom",
         "Tester",
         false,
         "",
         std::nullopt,
         {own("tester.md")[0], board("tester.md")},
         false},
        // The role "common" itself found in the board directory.
        {"s1",
         "",
         "common",
         true,
         "common",
         board("common.md"),
         {board("common.md"), board("common.md")},
         false},
        // Invalid UTF-8 is passed over as if absent.
        {"s1",
         "ann.bot@dom",
         "broken",
         true,
         "common",
         board("common.md"),
         {own("broken.md")[0], board("broken.md"), board("common.md")},
         true},
        {"",
         "",
         "WHOAMI",
         false,
         "default whoami",
         root / "systems/default/board/role_prompt/whoami.md",
         {root / "systems/default/board/role_prompt/whoami.md"},
         false},
        // Names that are no single component read nothing at all.
        {"s1", "ann.bot@dom", "../../../secret", true, "", std::nullopt, {}, false},
        {"s1", "ann.bot@dom", std::string("sales\0/x", 8), true, "", std::nullopt, {}, false},
        {"s1", "ann.bot@dom", std::string("sales\0", 6), true, "", std::nullopt, {}, false},
        // ".." is one odd file name, "...md", inside the directory.
        {"s1", "", "..", false, "", std::nullopt, {board("...md")}, false},
        {"s1", "", "", false, "", std::nullopt, {board(".md")}, false},
    };
    for (const Case& c : cases) {
        const RoleLookup got = read_role(root, c.system, c.address, c.role, c.allow_common);
        EXPECT_EQ(got.text, c.text) << c.role;
        EXPECT_EQ(got.path, c.path) << c.role;
        EXPECT_EQ(got.searched, c.searched) << c.role;
        EXPECT_EQ(got.used_common, c.used_common) << c.role;
    }
}

TEST_F(Roles, UnreadableCandidatesArePassedOver) {
    // A directory where a role file should be, and a file without read access.
    std::filesystem::create_directories(own("dev.md")[0]);
    // A directory bears the name of the address's own file; the search has to move on to the
    // board's file instead of failing.
    EXPECT_EQ(read_role(root, "s1", "ann.bot@dom", "dev", false).text, "board dev");
    put("systems/s1/board/role_prompt/locked.md", "locked");
    std::filesystem::permissions(board("locked.md"), std::filesystem::perms::none);
    // Root can read files whatever their permission bits say, so the check means something only
    // for other users.
    if (::geteuid() != 0) {
        const RoleLookup locked = read_role(root, "s1", "", "locked", true);
        EXPECT_EQ(locked.text, "common");
        EXPECT_TRUE(locked.used_common);
    }
}

TEST_F(Roles, AddressDirectoryNameTable) {
    // Letters and dots stay, case included, and each other character becomes one "_": the two
    // bytes of "ñ" give a single one. "." is replaced because it would name the directory itself,
    // whereas "..." is an ordinary name. With "/" replaced, the dots in "a/../b" cannot climb.
    const std::pair<std::string, std::string> cases[] = {
        {"Ann.Bot@Dom", "Ann.Bot_Dom"},
        {"a+b c@d", "a_b_c_d"},
        {"\xc3\xb1@d", "__d"},
        {".", "_"},
        {"...", "..."},
        {"a/../b", "a_.._b"},
    };
    for (const auto& [address, name] : cases)
        EXPECT_EQ(RoleDirs::resolve(root, "s", address).address_dir,
                  root / "systems/s" / name / "role_prompt")
            << address;
}

}  // namespace
