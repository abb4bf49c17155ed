// Private atomic writes: directories 0700, files 0600, a fresh temporary
// sibling renamed over the target, and no path holding a NUL passed on.

#include "store/private_write.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "fixture.hpp"
#include "store/bounded_read.hpp"
#include "store/ledger.hpp"

namespace {

using namespace orvane_store;
namespace fs = std::filesystem;
using store_test::mode_of;
using store_test::names_in;
using store_test::slurp;
using store_test::spit;
using Private = store_test::TempDir;

TEST_F(Private, WriteTextCreatesThePrivateChainAndLeavesNoTemporary) {
    ::umask(022);
    const auto target = dir / "systems" / "s1" / "a_b.c" / "pelquorix.json";
    auto written = privately::write_text(target, "{}\n");
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(*written, target);
    EXPECT_EQ(slurp(target), "{}\n");
    EXPECT_EQ(mode_of(target), 0600u);
    for (auto d : {dir / "systems", dir / "systems" / "s1", target.parent_path()}) {
        // The umask of 022 would turn a default directory into 0755; each level the write makes
        // has to be private, not just the last.
        EXPECT_EQ(mode_of(d), 0700u) << d;
    }
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"pelquorix.json"});
}

TEST_F(Private, ExistingLeafDirectoryIsMadePrivateAndAncestorsKeepTheirMode) {
    fs::create_directories(dir / "up" / "leaf");
    ::chmod((dir / "up").c_str(), 0755);
    ::chmod((dir / "up" / "leaf").c_str(), 0755);
    ASSERT_TRUE(create_private_dirs(dir / "up" / "leaf"));
    EXPECT_EQ(mode_of(dir / "up" / "leaf"), 0700u);
    EXPECT_EQ(mode_of(dir / "up"), 0755u);
    // Creating an existing directory again is no error.
    EXPECT_TRUE(create_private_dirs(dir / "up" / "leaf"));
}

TEST_F(Private, DirectoryCreationFailuresNameTheGivenDirectory) {
    spit(dir / "file", "x");
    auto under_file = create_private_dirs(dir / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().path(), dir / "file" / "sub");
    // The file stands where a directory is needed, in the middle of the path here and at its end
    // below; both give ENOTDIR.
    EXPECT_EQ(under_file.error().os_error(), ENOTDIR);
    auto on_file = create_private_dirs(dir / "file");
    ASSERT_FALSE(on_file);
    EXPECT_EQ(on_file.error().os_error(), ENOTDIR);
}

TEST_F(Private, ReplacingKeepsTheModeAndTheContentWhole) {
    const auto target = dir / "board_creds.json";
    ASSERT_TRUE(write_private(target, "old"));
    ASSERT_TRUE(write_private(target, "new content"));
    EXPECT_EQ(slurp(target), "new content");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"board_creds.json"});
}

TEST_F(Private, TemporaryNamesCarryNameProcessAndSequence) {
    // Read before the two calls, which take n and n + 1. With pid 40 and n at 7 the names are
    // pelquorix.json.40.7.tmp and x.40.8.tmp.
    const uint64_t n = temp_sibling_seq.load();
    const auto a = temp_sibling(dir / "pelquorix.json");
    const auto b = temp_sibling(dir / "x");
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(a, dir / ("pelquorix.json." + pid + "." + std::to_string(n) + ".tmp"));
    EXPECT_EQ(b, dir / ("x." + pid + "." + std::to_string(n + 1) + ".tmp"));
    EXPECT_EQ(temp_sibling(fs::path()).filename().string().substr(0, 4), "tmp.");
}

// Run in a fresh process (see the test below): its first two private writes
// take the numbers 0 and 1.
TEST_F(Private, FreshProcessChild) {
    // The parent test sets the variable before it execs; in an ordinary run it is missing and this
    // test steps aside.
    if (std::getenv("ORVANE_FRESH_DIR") == nullptr) GTEST_SKIP() << "runs in a child only";
    const fs::path where = std::getenv("ORVANE_FRESH_DIR");
    const bool fresh = temp_sibling_seq.load() == 0;
    auto first = write_private(where / "one", "1");
    auto second = write_private(where / "two", "2");
    // The counter at 2 shows that each write took exactly one number, starting from 0.
    const bool passed = fresh && first && second && temp_sibling_seq.load() == 2;
    // Exiting skips TearDown: this process's own fixture directory goes here.
    std::error_code ec;
    // Only this process's dir is removed; where is the parent's directory, and its TearDown clears
    // that.
    fs::remove_all(dir, ec);
    std::exit(passed ? 0 : 1);
}

TEST_F(Private, FirstTwoWritesOfAFreshProcessUseZeroAndOne) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // A fork copies the counter at whatever value it has reached, so the child execs the same
    // program to start again from 0. If the exec fails, status 127 fails the parent's check.
    if (child == 0) {
        ::setenv("ORVANE_FRESH_DIR", dir.c_str(), 1);
        ::execl("/proc/self/exe", "store-tests", "--gtest_filter=Private.FreshProcessChild",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Private, RenameOntoADirectoryNamesTheTargetAndRemovesTheTemporary) {
    // rename cannot put a file over a directory, so the write fails at its last step, after the
    // temporary has been written.
    fs::create_directories(dir / "target" / "inner");
    auto written = write_private(dir / "target", "bytes");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), StoreError::Kind::Io);
    // The error names the target, while a failure to create the temporary names the temporary, as
    // the next test shows.
    EXPECT_EQ(written.error().path(), dir / "target");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"target"});
}

TEST_F(Private, MissingDirectoryFailsOnTheTemporaryPath) {
    auto written = write_private(dir / "absent" / "f.json", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_error(), ENOENT);
    // Just the parent and the start of the name are checked, since the rest holds the process id
    // and the sequence number.
    EXPECT_EQ(written.error().path().parent_path(), dir / "absent");
    EXPECT_TRUE(written.error().path().filename().string().starts_with("f.json."));
}

TEST_F(Private, LeftoverAndPlantedTemporariesAreNeverWrittenThrough) {
    const auto target = dir / "t.json";
    const std::string pid = std::to_string(::getpid());
    const uint64_t n = temp_sibling_seq.load();
    // A leftover file and a link planted at the next two names.
    spit(dir / ("t.json." + pid + "." + std::to_string(n) + ".tmp"), "leftover");
    spit(dir / "victim", "victim");
    fs::create_symlink(dir / "victim",
                       dir / ("t.json." + pid + "." + std::to_string(n + 1) + ".tmp"));
    // The write finds n and n + 1 taken and has to go on to a later number. Opening the link would
    // have put its bytes into victim.
    ASSERT_TRUE(write_private(target, "fresh"));
    EXPECT_EQ(slurp(target), "fresh");
    EXPECT_EQ(slurp(dir / "victim"), "victim");
    EXPECT_EQ(slurp(dir / ("t.json." + pid + "." + std::to_string(n) + ".tmp")), "leftover");
    // Had the planted link been renamed into place, the target would be a symlink.
    EXPECT_FALSE(fs::is_symlink(target));
}

using NulPaths = store_test::TempDir;

TEST_F(NulPaths, ArePassedToNoSystemCall) {
    // The length 4 keeps the NUL; without it the string would end after /a. A system call stops at
    // the NUL too and would act on the file a, which is why that file is made below.
    const std::filesystem::path with_nul = dir.string() + std::string("/a\0b", 4);
    spit(dir / "a", "untouched");
    auto written = write_private(with_nul, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_error(), EINVAL);
    EXPECT_FALSE(create_private_dirs(with_nul));
    EXPECT_EQ(read_whole(with_nul).error().os_error(), EINVAL);
    EXPECT_EQ(ledger::append_private(with_nul, "x").error().os_error(), EINVAL);
    EXPECT_EQ(slurp(dir / "a"), "untouched");
    // No temporary either: the path is refused before a file is created.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"a"});
}

}  // namespace
