/*
 * Checks the summary calls against real files in a fresh address directory, comparing whole JSON
 * replies as text so that key order and extra keys count too. The tests place metadata records to
 * tie messages to threads, call read, write or seed, and then look at the reply and at what is
 * left on disk. Failures are provoked by a file layer that refuses removals, or by putting a file
 * or directory where the other kind belongs.
 */
#include "tools/summary.hpp"

#include <cerrno>
#include <cstring>

#include "mail_fixture.hpp"
#include "preprocess/thread.hpp"
#include "store/file_layer.hpp"
#include "store/meta.hpp"

namespace {

using namespace orvane_tools::summary;
using orvane_base::dump_compact;
using orvane_base::Json;
namespace fs = std::filesystem;

// Refuses every removal, as a file system that holds the file busy would.
class RefusedRemovals : public orvane_store::FileLayer {
  public:
    // Installs this layer for the whole store code and keeps the one it replaced; the destructor
    // puts that back. The refusal therefore lasts exactly as long as the object's scope.
    RefusedRemovals() : previous_(orvane_store::use_file_layer(this)) {}
    ~RefusedRemovals() override { orvane_store::use_file_layer(previous_); }
    // Fails the way the system call does, with -1 and the reason in errno, so the store's own
    // error handling is what gets tested.
    int unlink(const char*) override {
        errno = EBUSY;
        return -1;
    }

  private:
    orvane_store::FileLayer* previous_;
};

// Wraps the calls under test so that each takes just an id and a summary. Places are worked out
// anew on each call, so nothing carries over between calls except the files.
class Summaries : public tools_test::MailDir {
  protected:
    Places places() const { return Places::of_address(address_dir); }
    std::string read_text(std::string_view id) const { return dump_compact(read(places(), id)); }
    // The time is fixed, which lets a test compare the stored file byte for byte.
    std::string write_text(std::string_view id, const Json& summary) const {
        return dump_compact(write(places(), id, summary, "2026-03-05T07:04:09"));
    }
    // A metadata record naming `thread` as the thread of `id`, as the store writes it.
    void record(std::string_view id, std::string_view thread) const {
        // ASSERT macros need a function returning void. A failure here leaves only this helper;
        // the calling test goes on, marked as failed.
        ASSERT_TRUE(store_test::place_record(
            address_dir, orvane_store::meta::local_meta_payload(id, Json(std::string(thread)),
                                                                "me@x.com", "inbound", "t")));
    }
};

// An id without a record is its own thread, trimmed, and counts as found. Only a blank id gives
// found false.
TEST_F(Summaries, ReadOfUnknownAndBlankIds) {
    EXPECT_EQ(read_text(" <new@x> "),
              R"({"success":true,"thread_id":"<new@x>","summary":"","found":true})");
    EXPECT_EQ(read_text("   "), R"({"success":true,"thread_id":"","summary":"","found":false})");
    EXPECT_EQ(read_text(""), R"({"success":true,"thread_id":"","summary":"","found":false})");
}

TEST_F(Summaries, WriteThenReadThroughAnyMessageOfTheThread) {
    record("<m1@x>", "<root@x>");
    // This thread text lists two ids and the first one is the thread, so both messages lead to
    // <root@x> and share one file.
    record("<m2@x>", "<root@x> <m1@x>");
    EXPECT_EQ(write_text("<m1@x>", "  gist  "), R"({"success":true})");
    EXPECT_EQ(read_text("<m2@x>"),
              R"({"success":true,"thread_id":"<root@x>","summary":"  gist  ","found":true})");
    // The file lives in the mail directory, keyed by the thread, in key order.
    const fs::path file = mail_dir / "threads/ro/root_x.json";
    // The path shows the naming: <root@x> becomes root_x, in a folder named by its first two
    // characters, ro. The summary keeps its outer blanks.
    EXPECT_EQ(slurp(file),
              "{\n  \"success\": true,\n  \"thread_id\": \"<root@x>\",\n  \"summary\": \"  gist  "
              "\",\n  \"updated_at\": \"2026-03-05T07:04:09\"\n}");
    // File and folder are open to their owner alone, whatever the usual defaults would give.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_FALSE(fs::exists(address_dir / "threads"));
    EXPECT_NE(read(places(), "<m2@x>")["summary"], "");
}

TEST_F(Summaries, RefusalsWriteNothing) {
    // 2001 blanks are both too long and blank. The length refusal must win, or this input would
    // delete a summary.
    const std::string too_long(kMaxLength + 1, ' ');
    const std::pair<Json, std::string> cases[] = {
        {5, R"({"success":false,"error_code":"SUMMARY_MUST_BE_STRING"})"},
        {nullptr, R"({"success":false,"error_code":"SUMMARY_MUST_BE_STRING"})"},
        {Json::object({{"s", "x"}}), R"({"success":false,"error_code":"SUMMARY_MUST_BE_STRING"})"},
        {too_long, R"({"success":false,"error_code":"SUMMARY_TOO_LONG","max_length":2000})"},
    };
    for (const auto& [summary, want] : cases)
        EXPECT_EQ(write_text("<m@x>", summary), want) << summary.dump();
    EXPECT_EQ(write_text("  ", "x"), R"({"success":false,"error_code":"MESSAGE_ID_REQUIRED"})");
    // Both id and summary are wrong here, which pins the order: the id is checked before the type.
    EXPECT_EQ(write_text("  ", 5), R"({"success":false,"error_code":"MESSAGE_ID_REQUIRED"})");
    // A refusal must not even leave the empty folder behind.
    EXPECT_FALSE(fs::exists(mail_dir / "threads"));
}

// A blank address directory would put meta/ reads and mail/threads/ writes
// under the working directory: both tools refuse it and touch nothing.
TEST_F(Summaries, ABlankAddressDirectoryIsRefused) {
    const fs::path work = root / "cwd";
    put(work / "meta" / "planted", "");  // what a blank directory would read from
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is put back after the loop. The
    // EXPECT checks in between do not leave the test, so a failed one still reaches that step.
    fs::current_path(work);
    const std::string refused = R"({"success":false,"error_code":"ADDRESS_DIR_REQUIRED"})";
    // U+3000 is a white space outside ASCII, so a check for plain blanks alone would let it
    // through.
    for (const char* blank : {"", "  ", "\u3000", "\n"}) {
        const Places at_blank = Places::of_address(blank);
        EXPECT_EQ(dump_compact(read(at_blank, "<m@x>")), refused);
        EXPECT_EQ(dump_compact(write(at_blank, "<m@x>", "gist", "t")), refused);
        // A blank summary must meet the same refusal, before it is taken as a deletion.
        EXPECT_EQ(dump_compact(write(at_blank, "<m@x>", " ", "t")), refused);
        // Here the address directory is good and only the mail directory is blank; one blank place
        // is enough.
        EXPECT_EQ(dump_compact(write(Places{address_dir, blank}, "<m@x>", "gist", "t")), refused);
    }
    fs::current_path(cwd);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(work))
        left.push_back(fs::relative(e.path(), work).string());
    // The list needs no sorting: one entry lies inside the other, and a directory is visited
    // before its contents.
    EXPECT_EQ(left, (std::vector<std::string>{"meta", "meta/planted"}));
}

// 2000 times é is 4000 bytes and passes; one more makes 2001 characters and is refused. The last
// check shows that the refused write left the earlier text alone.
TEST_F(Summaries, LengthCountsCharactersNotBytes) {
    std::string at_limit;
    for (size_t i = 0; i < kMaxLength; ++i)
        at_limit += "\xc3\xa9";  // é, two bytes
    EXPECT_EQ(write_text("<m@x>", at_limit), R"({"success":true})");
    EXPECT_EQ(write_text("<m@x>", at_limit + "\xc3\xa9"),
              R"({"success":false,"error_code":"SUMMARY_TOO_LONG","max_length":2000})");
    EXPECT_EQ(dump_compact(read(places(), "<m@x>")["summary"]), dump_compact(Json(at_limit)));
}

// A second delete finds no file and still succeeds, since success means that the file is gone, not
// that this call removed it.
TEST_F(Summaries, BlankSummaryDeletes) {
    EXPECT_EQ(write_text("<m@x>", "one"), R"({"success":true})");
    const fs::path file = mail_dir / "threads/m_/m_x.json";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(write_text("<m@x>", " \n "), R"({"success":true})");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(write_text("<m@x>", ""), R"({"success":true})");  // nothing there: still gone
    EXPECT_EQ(read(places(), "<m@x>")["summary"], "");
}

// Walks one thread through its states: empty, seeded, kept against three more seeds, deleted by
// write, and seeded again. Reading by <root@x> while seeding by <m1@x> shows that the thread
// decides, not the message.
TEST_F(Summaries, ASeedOnlyAddsWhereNoSummaryStands) {
    record("<m1@x>", "<root@x>");
    const auto seed_text = [&](std::string_view id, std::string_view text) {
        return dump_compact(seed(places(), id, Json(std::string(text)), "t"));
    };
    EXPECT_EQ(seed_text("<m1@x>", "first"), R"({"success":true})");
    EXPECT_EQ(read(places(), "<root@x>")["summary"], "first");
    // One stands: kept, whichever message of the thread seeds; a blank seed
    // deletes nothing.
    for (const auto& [id, text] : {std::pair{"<m1@x>", "second"}, std::pair{"<root@x>", "third"},
                                   std::pair{"<m1@x>", "  "}}) {
        EXPECT_EQ(seed_text(id, text), R"({"success":true})") << id << " " << text;
        EXPECT_EQ(read(places(), "<root@x>")["summary"], "first") << id << " " << text;
    }
    // Once the agent deletes it, a seed writes again.
    EXPECT_EQ(write_text("<m1@x>", " "), R"({"success":true})");
    EXPECT_EQ(seed_text("<m1@x>", "fourth"), R"({"success":true})");
    EXPECT_EQ(read(places(), "<root@x>")["summary"], "fourth");
    // A summary stands at this point, yet the wrong type is still refused instead of being passed
    // over as a success.
    EXPECT_EQ(dump_compact(seed(places(), "<m1@x>", Json(5), "t")),
              R"({"success":false,"error_code":"SUMMARY_MUST_BE_STRING"})");
}

TEST_F(Summaries, FailedDeleteIsAFailure) {
    // A removal that cannot happen (here: the disk refuses it) leaves the
    // summary in place and says so.
    EXPECT_EQ(write_text("<m@x>", "one"), R"({"success":true})");
    const fs::path file = mail_dir / "threads/m_/m_x.json";
    Json reply;
    {
        // The inner block ends the refusal before the checks below, so the later calls run on the
        // layer that was there before.
        RefusedRemovals refused;
        reply = write(places(), "<m@x>", "", "t");
    }
    EXPECT_EQ(reply["success"], false);
    // The message is built from EBUSY because its number and text differ between platforms.
    EXPECT_EQ(reply["error"], "Failed to delete summary: " + file.string() + ": " +
                                  std::strerror(EBUSY) + " (os error " + std::to_string(EBUSY) +
                                  ")")
        << reply.dump();
    EXPECT_EQ(dump_compact(read(places(), "<m@x>")["summary"]), R"("one")");

    // A directory where the file goes is no summary of this thread: there is
    // nothing of it to remove, and the directory stays.
    put(mail_dir / "threads/n_/n_x.json" / "inside", "x");
    EXPECT_EQ(write_text("<n@x>", ""), R"({"success":true})");
    EXPECT_TRUE(fs::exists(mail_dir / "threads/n_/n_x.json" / "inside"));
}

// With a plain file named threads, no path below it can exist, so the summary already counts as
// gone. The file in the way must stay as it was.
TEST_F(Summaries, DeleteThroughAFileIsNothingToDelete) {
    put(mail_dir / "threads", "a file where the directory goes");
    EXPECT_EQ(write_text("<m@x>", " "), R"({"success":true})");
    EXPECT_EQ(slurp(mail_dir / "threads"), "a file where the directory goes");
}

// "<>" is not blank, so it passes validation and reads as found, but it yields no file path.
// Storing must therefore fail, while deleting has nothing to do and succeeds.
TEST_F(Summaries, IdWithoutPath) {
    EXPECT_EQ(write_text("<>", "x"),
              R"({"success":false,"error":"Failed to store summary: no thread path"})");
    EXPECT_EQ(write_text("<>", " "), R"({"success":true})");
    EXPECT_EQ(read_text("<>"), R"({"success":true,"thread_id":"<>","summary":"","found":true})");
}

// The same obstacle as for the delete above, but a store cannot do without the folder and so must
// report an error.
TEST_F(Summaries, FailedStoreNamesThePath) {
    put(mail_dir / "threads", "a file where the directory goes");
    const Json reply = write(places(), "<m@x>", "x", "t");
    EXPECT_EQ(reply["success"], false);
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("Failed to store summary: "))
        << reply.dump();
}

// Each case overwrites the same file: broken JSON, a summary that is a number, and an array
// instead of an object. The thread id in the reply comes from the message id, so it stays right
// whatever the file holds.
TEST_F(Summaries, UnreadableOrOddFilesReadAsEmpty) {
    const std::pair<std::string, std::string> files[] = {
        {"not json", "{summary"}, {"number", R"({"summary":5})"}, {"array", R"(["summary"])"}};
    for (const auto& [what, bytes] : files) {
        put(mail_dir / "threads/t_/t_x.json", bytes);
        EXPECT_EQ(read_text("<t@x>"),
                  R"({"success":true,"thread_id":"<t@x>","summary":"","found":true})")
            << what;
    }
}

// Ties the tool to its reader. The record has an empty thread, so the first mail's own id names
// the thread, and preload must reach the same file from the references of the next mail, given
// only the mail directory.
TEST_F(Summaries, SetSummaryReachesTheNextInboundMailOfTheThread) {
    // The first mail of a thread, recorded as the inbound side records it.
    record("<first@peer>", "");
    EXPECT_EQ(write_text("<first@peer>", "Waiting for the invoice"), R"({"success":true})");
    // The next mail of that thread names the first in its references.
    Json next = {{"message_id", "<second@peer>"}, {"references", "<first@peer>"}};
    // Stops the test when nothing was loaded, since the check below would then look at a key that
    // was not filled.
    ASSERT_TRUE(orvane_preprocess::thread::preload(next, mail_dir));
    EXPECT_EQ(next["thread_summary"], "Waiting for the invoice");
}

}  // namespace
