/*
 * Checks how attachment entries written by the agent become file paths. Absolute entries are used
 * as written, relative ones are made canonical, and a name not found that way is searched for in
 * the root directories. Each entry yields either one path or one error text, blank entries yield
 * neither, and a bad entry does not stop those after it. Every test builds its own small tree
 * under the workspace directory ws and compares paths and messages exactly.
 */
#include "tools/send/resolve.hpp"

#include "tools/tests/mail_fixture.hpp"

namespace {

using namespace orvane_tools::send;
namespace fs = std::filesystem;

class Resolve : public tools_test::MailDir {
  protected:
    void SetUp() override {
        MailDir::SetUp();
        // The base SetUp must run first because root is used here. Making it canonical matters
        // since relative entries resolve to canonical paths: a link in the way to the temporary
        // directory would make the expected strings differ.
        ws = fs::canonical(root) / "ws";
        fs::create_directories(ws);
    }
    Resolution resolve(const std::vector<std::string>& raw) const {
        // The workspace serves both as the base for relative entries and as the only search root.
        return resolve_attachments(raw, ws, {ws});
    }
    std::string at(std::string_view rel) const { return (ws / rel).string(); }
    fs::path ws;
};

TEST_F(Resolve, BlankAndEmptyListsResolveToNothing) {
    for (const auto& raw : {std::vector<std::string>{}, std::vector<std::string>{"", "  ", "\t"}}) {
        const Resolution r = resolve(raw);
        EXPECT_TRUE(r.resolved.empty());
        EXPECT_TRUE(r.errors.empty());
    }
}

TEST_F(Resolve, AbsoluteEntriesAreTakenAsWritten) {
    put(ws / "real/a.txt", "a");
    fs::create_directory_symlink(ws / "real", ws / "link");
    const std::string through_link = at("link/a.txt");
    // Surrounding blanks are trimmed but the link in the path is kept. A directory is reported as
    // not found, just like a missing file.
    const Resolution r = resolve({"  " + through_link + " ", at("missing.txt"), at("real")});
    EXPECT_EQ(r.resolved, std::vector<std::string>{through_link});
    EXPECT_EQ(r.errors, (std::vector<std::string>{"Attachment not found: " + at("missing.txt"),
                                                  "Attachment not found: " + at("real")}));
}

TEST_F(Resolve, RelativeEntriesAreMadeCanonical) {
    put(ws / "docs/r.md", "r");
    fs::create_directory_symlink(ws / "docs", ws / "d");
    // Three spellings of one file, one of them through a link, give the same path three times:
    // repeats are not merged.
    const Resolution r = resolve({"docs/r.md", "./d/r.md", "docs/../docs/r.md"});
    EXPECT_EQ(r.resolved, std::vector<std::string>(3, at("docs/r.md")));
    EXPECT_TRUE(r.errors.empty());
}

TEST_F(Resolve, BareNamesAreSearchedInTheRoots) {
    put(ws / "a/b/c/d/deep4.txt", "4");    // four levels below the root: found
    put(ws / "a/b/c/d/e/deep5.txt", "5");  // five: not found
    put(ws / "node_modules/hidden.txt", "h");
    put(ws / ".git/x/hidden2.txt", "h");
    put(ws / "src/once.txt", "o");
    put(ws / "src/folder/inside.txt", "i");
    const Resolution r = resolve(
        {"deep4.txt", "deep5.txt", "hidden.txt", "hidden2.txt", "~/src/once.txt", "folder"});
    EXPECT_EQ(r.resolved, (std::vector<std::string>{at("a/b/c/d/deep4.txt"), at("src/once.txt")}));
    const std::string tail = "' not found in workspace. Provide an absolute or CWD-relative path.";
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                            "Attachment 'deep5.txt" + tail, "Attachment 'hidden.txt" + tail,
                            "Attachment 'hidden2.txt" + tail, "Attachment 'folder" + tail}));
}

TEST_F(Resolve, SameRootTwiceCountsOnce) {
    put(ws / "x/one.txt", "1");
    // The file can be reached through all three roots. Without merging equal paths it would be
    // reported as ambiguous.
    const Resolution r = resolve_attachments({"one.txt"}, ws, {ws, ws, ws / "x"});
    EXPECT_EQ(r.resolved, std::vector<std::string>{at("x/one.txt")});
}

TEST_F(Resolve, AmbiguousNamesListFiveAndCountAtMostFifty) {
    // Seven matches are counted but only d0 to d4 are listed, in name order. Of the 60 files named
    // many.txt the count stops at 50.
    for (int i = 0; i < 7; ++i)
        put(ws / ("d" + std::to_string(i)) / "dup.txt", "d");
    for (int i = 0; i < 60; ++i)
        put(ws / ("m" + std::to_string(100 + i)) / "many.txt", "m");
    const Resolution r = resolve({"dup.txt", "many.txt"});
    EXPECT_TRUE(r.resolved.empty());
    ASSERT_EQ(r.errors.size(), 2u);
    std::string listed;
    for (int i = 0; i < 5; ++i)
        listed += "\n    " + at("d" + std::to_string(i) + "/dup.txt");
    EXPECT_EQ(r.errors[0], "Ambiguous attachment 'dup.txt' \u2014 found 7 files:" + listed +
                               "\n  Use a more specific path.");
    EXPECT_TRUE(r.errors[1].starts_with("Ambiguous attachment 'many.txt' \u2014 found 50 files:"))
        << r.errors[1];
}

TEST_F(Resolve, InvalidAndHostileEntries) {
    put(ws / "ok.txt", "ok");
    const std::string long_name(4000, 'n');
    // The valid entry comes last to show that the seven failures before it do not end the run. The
    // explicit length 8 keeps the NUL and the text after it, which a plain literal would cut off.
    const Resolution r = resolve({"..", ".", "a/..", "/", long_name, "/" + long_name,
                                  std::string("nul\0byte", 8), "ok.txt"});
    EXPECT_EQ(r.resolved, std::vector<std::string>{at("ok.txt")});
    ASSERT_EQ(r.errors.size(), 7u);
    EXPECT_EQ(r.errors[0], "Invalid attachment path: ..");
    EXPECT_EQ(r.errors[1], "Invalid attachment path: .");
    EXPECT_EQ(r.errors[2], "Invalid attachment path: a/..");
    EXPECT_EQ(r.errors[3], "Attachment not found: /");
    EXPECT_TRUE(r.errors[4].starts_with("Attachment '" + long_name + "' not found"));
    EXPECT_EQ(r.errors[5], "Attachment not found: /" + long_name);
    // The length 31 covers the whole expected prefix, including the NUL inside the name.
    EXPECT_TRUE(r.errors[6].starts_with(std::string("Attachment 'nul\0byte' not found", 31)));
}

TEST_F(Resolve, LinkLoopsAndUnreadableDirectoriesEndTheWalk) {
    put(ws / "loop/target.txt", "t");
    // This link points back to its own parent directory, so following it without a limit would
    // never end.
    fs::create_directory_symlink(ws / "loop", ws / "loop/again");
    fs::create_directory_symlink(ws / "nowhere", ws / "dangling");
    const Resolution r = resolve({"target.txt"});
    // The loop is walked only to the depth limit: still one file, found once.
    EXPECT_EQ(r.resolved, std::vector<std::string>{at("loop/target.txt")});
    EXPECT_TRUE(r.errors.empty());
    // A root that does not exist gives the ordinary not-found error instead of a failure of its
    // own.
    const Resolution none = resolve_attachments({"target.txt"}, ws, {ws / "missing-root"});
    EXPECT_EQ(none.errors.size(), 1u);
}

TEST_F(Resolve, AThousandEntriesAreOneWalk) {
    std::vector<std::string> raw;
    for (int i = 0; i < 1000; ++i) {
        put(ws / ("dir" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt"), "x");
        raw.push_back("f" + std::to_string(i) + ".txt");
    }
    raw.push_back("absent.txt");
    const Resolution r = resolve(raw);
    ASSERT_EQ(r.resolved.size(), 1000u);
    // Results follow the order of the entries, not of the directories: f999 lies in dir9 because
    // 999 % 10 is 9, and it comes last.
    EXPECT_EQ(r.resolved[0], at("dir0/f0.txt"));
    EXPECT_EQ(r.resolved[999], at("dir9/f999.txt"));
    EXPECT_EQ(r.errors.size(), 1u);
}

TEST_F(Resolve, CollectNamedKeepsWhatOutHolds) {
    put(ws / "a/n.txt", "1");
    put(ws / "b/n.txt", "2");
    std::vector<std::string> out{"earlier"};
    // Matches are appended after what the list already holds, sorted by path here.
    collect_named(ws, "n.txt", 1, {}, out);
    EXPECT_EQ(out, (std::vector<std::string>{"earlier", at("a/n.txt"), at("b/n.txt")}));
    std::vector<std::string> full{"x"};
    // The list already holds as many entries as the limits allow, so neither match is added.
    collect_named(ws, "n.txt", 1, {5, 1}, full);
    EXPECT_EQ(full, std::vector<std::string>{"x"});
    std::vector<std::string> too_deep;
    // Starting at depth 6 is already past the default limit, so nothing is looked at.
    collect_named(ws, "n.txt", 6, {}, too_deep);
    EXPECT_TRUE(too_deep.empty());
}

// A path that cannot be resolved comes back as given instead of raising an error, with invalid
// bytes replaced by U+FFFD so the result is valid UTF-8.
TEST_F(Resolve, CanonicalFallsBackToThePathAsGiven) {
    EXPECT_EQ(canonical("/no/such/path"), "/no/such/path");
    EXPECT_EQ(canonical(std::string("/no/\xff")), "/no/\xef\xbf\xbd");
}

}  // namespace
