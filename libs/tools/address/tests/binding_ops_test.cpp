#include "tools/address/binding_ops.hpp"

#include <cstdlib>

#include "base/tests/scoped_env.hpp"
#include "tools/address/tests/lifecycle_fixture.hpp"

namespace {

using namespace orvane_tools::address;
using namespace tools_test;

class BindingOps : public Home {
  protected:
    void SetUp() override {
        // Has to run first: binding_path builds on `home`, which the base class sets.
        Home::SetUp();
        active = binding_path("s1", "a_x.io");
        // The suffix follows the whole file name, giving pelquorix.json.unbound beside the active
        // file, so archiving stays within one directory.
        archived = fs::path(active.string() + ".unbound");
    }
    fs::path active;
    fs::path archived;
};

// `paused` is added last, and left out rather than set to false. Removing a last key moves no
// other, so a resumed file can be compared directly with binding_of(email).
Json binding_of(const char* email, bool paused = false) {
    Json b = {{"email", email}, {"api_key", "k1"}, {"system_id", "s1"}};
    if (paused) b["paused"] = true;
    return b;
}

TEST_F(BindingOps, PauseAndResumeChangeOnlyThePausedKey) {
    plant(active, binding_of("a@x.io"));
    PauseResult paused = set_paused(active, true, "a@x.io");
    EXPECT_TRUE(paused.success);
    EXPECT_EQ(paused.reason, "paused");
    // Compared as bytes to pin what a parsed comparison would miss: the indent, the new key at the
    // end and the closing line feed.
    EXPECT_EQ(slurp(active),
              "{\n  \"email\": \"a@x.io\",\n  \"api_key\": \"k1\",\n  \"system_id\": \"s1\",\n"
              "  \"paused\": true\n}\n");
    // The file holds an api_key, so its mode lets the owner alone read it.
    EXPECT_EQ(mode_of(active), 0600u);

    const std::string before = slurp(active);
    paused = set_paused(active, true, "a@x.io");
    EXPECT_TRUE(paused.success);
    EXPECT_EQ(paused.reason, "already-paused");
    // `written` stays empty when the file already has the wanted state; the resume below fills it
    // with the new binding.
    EXPECT_FALSE(paused.written);
    EXPECT_EQ(slurp(active), before);

    PauseResult resumed = set_paused(active, false, "a@x.io");
    EXPECT_TRUE(resumed.success);
    EXPECT_EQ(resumed.reason, "resumed");
    ASSERT_TRUE(resumed.written);
    EXPECT_EQ(*resumed.written, binding_of("a@x.io"));
    EXPECT_EQ(json_of(active), binding_of("a@x.io"));

    resumed = set_paused(active, false, "a@x.io");
    EXPECT_EQ(resumed.reason, "already-active");
    EXPECT_TRUE(resumed.success);
}

TEST_F(BindingOps, ResumeMovesTheLastKeyIntoThePausedPlace) {
    spit(active, R"({"email":"a@x.io","paused":true,"api_key":"k","system_id":"s1"})");
    ASSERT_EQ(set_paused(active, false, "a@x.io").reason, "resumed");
    // Erasing the second of four keys puts the last one, system_id, in its place and leaves
    // api_key at the end. An erase that shifted the rest up would give email,api_key,system_id.
    EXPECT_EQ(keys_of(json_of(active)), "email,system_id,api_key");
}

TEST_F(BindingOps, PausedAsTextIsNotPaused) {
    // The text "true" is not the boolean, so a resume has nothing to clear, while a pause still
    // has a change to make.
    spit(active, R"({"email":"a@x.io","paused":"true","api_key":"k"})");
    const std::string before = slurp(active);
    EXPECT_EQ(set_paused(active, false, "a@x.io").reason, "already-active");
    EXPECT_EQ(slurp(active), before);
    EXPECT_EQ(set_paused(active, true, "a@x.io").reason, "paused");
    // An existing key is overwritten where it stands; a missing one is appended, as in the first
    // test.
    EXPECT_EQ(keys_of(json_of(active)), "email,paused,api_key");
    EXPECT_EQ(json_of(active)["paused"], true);
}

TEST_F(BindingOps, PauseFailures) {
    EXPECT_EQ(set_paused(active, true, "a@x.io").reason, "not-bound");
    spit(active, "{not json");
    EXPECT_EQ(set_paused(active, true, "a@x.io").reason, "unreadable");
    // Text that does not parse is kept byte for byte, so whatever it held can still be recovered
    // by hand.
    EXPECT_EQ(slurp(active), "{not json");
    plant(active, binding_of("b@x.io"));
    const PauseResult other = set_paused(active, true, "a@x.io");
    EXPECT_FALSE(other.success);
    EXPECT_EQ(other.reason, "email-mismatch");
    EXPECT_FALSE(json_of(active).contains("paused"));
    // An empty address skips the check.
    EXPECT_EQ(set_paused(active, true, "").reason, "paused");
    // A value that is not an object is written back as it is.
    spit(active, "[1]");
    EXPECT_EQ(set_paused(active, true, "").reason, "paused");
    // The value is still [1], but its text changed from compact to pretty form with a line feed.
    EXPECT_EQ(slurp(active), "[\n  1\n]\n");
}

TEST_F(BindingOps, AWriteThatFailsLeavesTheBindingAsItWas) {
    plant(active, binding_of("a@x.io"));
    const std::string before = slurp(active);
    const fs::path path = active;
    // A limit of 1 is too small for the new text, so the old binding must survive until the new
    // one is complete.
    EXPECT_EQ(store_test::with_file_size_limit(
                  1, [&] { return set_paused(path, true, "a@x.io").reason == "write-failed"; }),
              0);
    EXPECT_EQ(slurp(active), before);
}

TEST_F(BindingOps, StoredAddressesCompareTrimmedAndWithoutCase) {
    // One spelling: a binding written with capitals or blanks is still found.
    plant(active, binding_of("  A@X.io "));
    // The four calls end where they began, with an active file, so the loop below has a binding to
    // refuse.
    EXPECT_EQ(set_paused(active, true, "a@x.io").reason, "paused");
    EXPECT_EQ(set_paused(active, false, "a@x.io").reason, "resumed");
    EXPECT_EQ(archive(active, "a@x.io").reason, "archived");
    EXPECT_EQ(restore(active, "a@x.io").reason, "restored");
    // A different mailbox, one character short and one character long: comparing prefixes would
    // let the last two through.
    for (const char* other : {"b@x.io", "a@x.i", "a@x.io2"}) {
        EXPECT_EQ(set_paused(active, true, other).reason, "email-mismatch") << other;
        EXPECT_EQ(archive(active, other).reason, "email-mismatch") << other;
    }
}

TEST_F(BindingOps, ArchiveRenamesTheBinding) {
    EXPECT_EQ(archive(active, "a@x.io").reason, "not-bound");
    // The archive path is filled in even when there was nothing to archive.
    EXPECT_EQ(archive(active, "a@x.io").archived, archived);

    plant(active, binding_of("a@x.io", true));
    spit(archived, "old archive");
    const std::string bytes = slurp(active);
    ArchiveResult done = archive(active, "a@x.io");
    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.reason, "archived");
    EXPECT_FALSE(done.detail);
    EXPECT_FALSE(fs::exists(active));
    // The older archive is replaced; the pause travels with the file.
    EXPECT_EQ(slurp(archived), bytes);

    // With the active file gone, an existing archive turns "not-bound" into a success, so
    // repeating the call does no harm.
    done = archive(active, "a@x.io");
    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.reason, "already-archived");
}

TEST_F(BindingOps, ArchiveRefusals) {
    spit(active, "not json");
    // Unlike set_paused, archive does not tell unreadable text from a foreign address: with no
    // address to match, it refuses.
    EXPECT_EQ(archive(active, "a@x.io").reason, "email-mismatch");
    EXPECT_TRUE(fs::exists(active));
    EXPECT_FALSE(fs::exists(archived));

    plant(active, binding_of("a@x.io"));
    // A directory with content cannot be replaced by renaming a file onto it, which forces the
    // failure.
    fs::create_directories(archived / "in-the-way");
    const ArchiveResult blocked = archive(active, "a@x.io");
    EXPECT_FALSE(blocked.success);
    EXPECT_EQ(blocked.reason, "rename-failed");
    EXPECT_EQ(blocked.detail, "is a directory");
    EXPECT_TRUE(fs::exists(active));
}

TEST_F(BindingOps, RestoreBringsTheArchiveBackUnpaused) {
    EXPECT_EQ(restore(active, "a@x.io").reason, "not-archived");
    spit(archived, R"({"email":"a@x.io","paused":true,"api_key":"k","system_id":"s1"})");
    const RestoreResult back = restore(active, "a@x.io");
    EXPECT_TRUE(back.success);
    EXPECT_EQ(back.reason, "restored");
    EXPECT_FALSE(fs::exists(archived));
    // Clearing the pause during a restore reorders keys just as a resume does: system_id takes the
    // place of `paused`.
    EXPECT_EQ(keys_of(json_of(active)), "email,system_id,api_key");
    EXPECT_EQ(mode_of(active), 0600u);
    // The archive has been used up, so a second restore succeeds if the binding is already in
    // place.
    EXPECT_EQ(restore(active, "a@x.io").reason, "already-active");

    // Both present: the archive replaces the active file of the same address.
    plant(archived, binding_of("a@x.io"));
    spit(active, R"({"email":"a@x.io"})");
    EXPECT_EQ(restore(active, "a@x.io").reason, "restored");
    EXPECT_EQ(json_of(active), binding_of("a@x.io"));
}

TEST_F(BindingOps, RestoreRefusals) {
    plant(archived, binding_of("b@x.io"));
    EXPECT_EQ(restore(active, "a@x.io").reason, "email-mismatch");
    // Valid JSON without an email is refused like a wrong address.
    spit(archived, "[]");
    EXPECT_EQ(restore(active, "a@x.io").reason, "email-mismatch");
    EXPECT_TRUE(fs::exists(archived));

    // Another address sharing the directory name keeps its key.
    plant(archived, binding_of("a@x.io"));
    plant(active, binding_of("a+x.io@x"));
    const RestoreResult blocked = restore(active, "a@x.io");
    EXPECT_FALSE(blocked.success);
    EXPECT_EQ(blocked.reason, "rename-failed");
    EXPECT_EQ(blocked.detail, "entity already exists");
    EXPECT_EQ(json_of(active)["email"], "a+x.io@x");
    // The archive has to outlast the refusal, or its key would be lost.
    EXPECT_TRUE(fs::exists(archived));
}

TEST_F(BindingOps, ARestoreThatCannotClearThePauseSaysSo) {
    plant(archived, binding_of("a@x.io", true));
    const fs::path path = active;
    // The rename goes through under the limit, but the rewrite that drops `paused` does not. The
    // call therefore reports failure although the file has already moved.
    EXPECT_EQ(store_test::with_file_size_limit(1,
                                               [&] {
                                                   const RestoreResult r = restore(path, "a@x.io");
                                                   return !r.success && r.reason == "write-failed";
                                               }),
              0);
    // Back in place, still paused: a whole file, never a half-written one.
    EXPECT_EQ(json_of(active), binding_of("a@x.io", true));
}

TEST_F(BindingOps, ClearPaused) {
    // False means there was no file to clear; a binding that was not paused gives true and keeps
    // its bytes.
    EXPECT_FALSE(clear_paused(active));
    plant(active, binding_of("a@x.io"));
    const std::string before = slurp(active);
    EXPECT_TRUE(clear_paused(active));
    EXPECT_EQ(slurp(active), before);
    plant(active, binding_of("a@x.io", true));
    EXPECT_TRUE(clear_paused(active));
    EXPECT_EQ(json_of(active), binding_of("a@x.io"));
}

TEST_F(BindingOps, ExpandHome) {
    const base_test::ScopedEnv home("HOME", dir.c_str());
    EXPECT_EQ(expand_home("~"), dir);
    EXPECT_EQ(expand_home("~/p/q"), dir / "p" / "q");
    EXPECT_EQ(expand_home("~x/p"), fs::current_path() / "~x" / "p");
    EXPECT_EQ(expand_home("rel"), fs::current_path() / "rel");
    EXPECT_EQ(expand_home("/abs/p"), fs::path("/abs/p"));
    home.set(nullptr);
    EXPECT_EQ(expand_home("~/p"), fs::current_path() / "~" / "p");
}

TEST_F(BindingOps, PointerWriteSetsItsKeysInPlace) {
    Host host;
    host.profile_dir = "  " + profile.string() + " ";
    Json reply = {{"success", true}, {"pointer_written", false}, {"pointer_path", ""}, {"z", 1}};
    pointer_write(host, "s1", "a@x.io", reply);
    EXPECT_EQ(keys_of(reply), "success,pointer_written,pointer_path,z");
    EXPECT_EQ(reply["pointer_written"], true);
    EXPECT_EQ(reply["pointer_path"], (profile / ".pelquorix").string());
    EXPECT_EQ(slurp(profile / ".pelquorix"),
              "{\n  \"system_id\": \"s1\",\n  \"email\": \"a@x.io\"\n}\n");
    EXPECT_EQ(mode_of(profile / ".pelquorix"), 0600u);
    EXPECT_EQ(mode_of(profile), 0700u);

    // "~" and the home's absolute path name one pointer.
    const base_test::ScopedEnv home("HOME", profile.c_str());
    host.profile_dir = "~";
    Json again = Json::object();
    pointer_write(host, "s2", "b@x.io", again);
    EXPECT_EQ(keys_of(again), "pointer_written,pointer_path");
    EXPECT_EQ(again["pointer_path"], (profile / ".pelquorix").string());
    EXPECT_EQ(json_of(profile / ".pelquorix")["email"], "b@x.io");

    host.profile_dir = " ";
    pointer_write(host, "s1", "a@x.io", again);
    EXPECT_EQ(again["pointer_written"], false);
    EXPECT_EQ(again["pointer_path"], "");

    // A profile path that cannot hold a directory.
    spit(dir / "plain", "x");
    host.profile_dir = (dir / "plain").string();
    pointer_write(host, "s1", "a@x.io", again);
    EXPECT_EQ(again["pointer_written"], false);
    EXPECT_EQ(again["pointer_path"], "");
}

TEST_F(BindingOps, PointerClear) {
    Host host;
    const fs::path pointer = profile / ".pelquorix";
    // The table keeps shown.c_str(), so this string must outlive it and stay unchanged.
    const std::string shown = pointer.string();
    struct Case {
        const char* content;  // nullptr: no file; "/": a directory
        bool cleared;
        // Empty when no pointer could be read; a readable one is named whether or not it was
        // cleared.
        const char* path;
        const char* reason;
    } cases[] = {
        {nullptr, false, "", "absent"},
        {"/", false, "", "absent"},
        {"{oops", false, "", "unreadable"},
        {R"({"system_id":"s1","email":"b@x.io"})", false, shown.c_str(), "email-mismatch"},
        {R"({"system_id":"s1","email":" A@x.IO"})", true, shown.c_str(), "cleared"},
    };
    host.profile_dir = profile.string();
    for (const auto& c : cases) {
        std::error_code ec;
        // Removes what the previous case left, a file or a directory; the error code keeps a
        // missing one from throwing.
        fs::remove_all(pointer, ec);
        if (c.content && std::string(c.content) == "/") {
            fs::create_directories(pointer);
        } else if (c.content) {
            spit(pointer, c.content);
        }
        const PointerClear got = pointer_clear(host, "a@x.io");
        EXPECT_EQ(got.cleared, c.cleared) << c.reason;
        EXPECT_EQ(got.path, c.path) << c.reason;
        EXPECT_EQ(got.reason, c.reason);
        // The pointer is gone after a clear or if it was never made; every refusal leaves it in
        // place.
        EXPECT_EQ(fs::exists(pointer), c.content != nullptr && !c.cleared) << c.reason;
    }
    host.profile_dir = "";
    EXPECT_EQ(pointer_clear(host, "a@x.io").reason, "no-profile");
}

// A plain TEST, since mapping an errno value to words needs no files.
TEST(IoKinds, ShortLowerCaseWords) {
    EXPECT_EQ(io_kind_text(EACCES), "permission denied");
    EXPECT_EQ(io_kind_text(ENOENT), "entity not found");
    EXPECT_EQ(io_kind_text(EXDEV), "cross-device link or rename");
    EXPECT_EQ(io_kind_text(EMLINK), "too many links");
}

}  // namespace
