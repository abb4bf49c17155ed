// Records of ids that clean to one name: each id keeps its own metadata
// record, summary, snapshot and attachment directory, stores written before
// read as they did, a writer that loses a name to another goes on, and a
// writer whose files are on the way holds its names under the records lock.

#include "store/records.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/digest.hpp"
#include "fixture.hpp"
#include "store/attachments.hpp"
#include "store/bounded_read.hpp"
#include "store/file_layer.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/names.hpp"
#include "store/owner.hpp"
#include "store/private_write.hpp"
#include "store/records_lock.hpp"
#include "store/snapshot.hpp"

namespace store_test {
namespace {

using namespace orvane_store;
using orvane_base::Json;

const std::string kLong(300, 'L');

Json record(const std::string& id, const std::string& root) {
    return meta::local_meta_payload(id, Json::array({root}), "me@x", "inbound", "T");
}

class Records : public TempDir {
  protected:
    records::Places places() const { return {dir, dir / "mail"}; }
    std::optional<int> slot(const std::string& id, const std::string& month = "202401") const {
        return records::mail_slot(places(), id, month, Direction::Inbound);
    }
    fs::path snapshot(const std::string& id, int at, const std::string& month = "202401") const {
        return snapshot::path(dir / "mail", month, Direction::Inbound, id, at);
    }
    static std::string summary_file(const std::string& thread_id) {
        return orvane_base::dump_pretty(
            Json{{"success", true}, {"thread_id", thread_id}, {"summary", "of " + thread_id}});
    }
};

TEST(RecordNames, TaggedSlotsAddADigestOfTheIdAndStayApart) {
    const std::string digest1 = orvane_base::sha256_hex("<x@y>").substr(0, 32);
    const std::string digest2 = orvane_base::sha256_hex("<x@y>2").substr(0, 32);
    EXPECT_EQ(slot_component("x_y", "x@y", 0, 41), "x_y");
    EXPECT_EQ(slot_component("x_y", "x@y", 1, 41), "x_y~" + digest1);
    EXPECT_EQ(slot_component("x_y", "x@y", 2, 41), "x_y~" + digest2);
    EXPECT_EQ(meta::rel_path("<x@y>", 1), "meta/x_/x_y~" + digest1 + ".json");
    EXPECT_EQ(meta::rel_path("x", 1),
              "meta/x~/x~" + orvane_base::sha256_hex("<x>").substr(0, 32) + ".json");
    EXPECT_EQ(snapshot::file_name(Direction::Inbound, "..", 1),
              "in-unnamed~" + orvane_base::sha256_hex("<..>").substr(0, 32) + ".json");
    EXPECT_EQ(attachments::dir_component("", 1, "7"),
              "unknown~" + orvane_base::sha256_hex("<7>").substr(0, 32));

    // An id that is its own cleaned name, over-long: its tagged name is not
    // the shortened plain name, which digests the cleaned name alone.
    const std::string id = kLong + "_gw";
    const std::string plain = meta::name_of(id, 0);
    const std::string tagged = meta::name_of(id, 1);
    EXPECT_NE(plain, tagged);
    EXPECT_LE(tagged.size(), kNameMax - 41);
    EXPECT_EQ(tagged.substr(0, 100), plain.substr(0, 100));
    EXPECT_NE(meta::name_of(kLong + "@gw", 1), tagged);
}

TEST_F(Records, CollidingIdsKeepOneMetadataRecordEach) {
    const Json first = record("x@y", "<r1>");
    const Json second = record("x_y", "<r2>");
    ASSERT_EQ(meta::write(dir, first), dir / *meta::rel_path("x@y"));
    ASSERT_EQ(meta::write(dir, second), dir / *meta::rel_path("x_y", 1));
    EXPECT_EQ(meta::read(dir, "x@y"), first);
    EXPECT_EQ(meta::read(dir, " <x@y> "), first);
    EXPECT_EQ(meta::read(dir, "x_y"), second);
    EXPECT_EQ(meta::read(dir, "<x_y>"), second);
    EXPECT_EQ(meta::read(dir, "x:y"), std::nullopt);

    // The same ids again replace their own records where they stand.
    const Json first_again = record("<x@y>", "<r3>");
    const Json second_again = record("x_y", "<r4>");
    EXPECT_EQ(meta::write(dir, second_again), dir / *meta::rel_path("x_y", 1));
    EXPECT_EQ(meta::write(dir, first_again), dir / *meta::rel_path("x@y"));
    EXPECT_EQ(meta::read(dir, "x@y"), first_again);
    EXPECT_EQ(meta::read(dir, "x_y"), second_again);
    EXPECT_EQ(names_in(dir / "meta" / "x_").size(), 2u);
}

TEST_F(Records, AMailTakesTheFirstSlotInWhichNothingIsAnotherIds) {
    const std::string m = "x@y";
    EXPECT_EQ(slot(m), 0);
    EXPECT_EQ(slot("<>"), std::nullopt);

    // Its own record keeps it where it is.
    ASSERT_TRUE(meta::write(dir, record(m, "<r>")));
    fs::create_directories(attachments::dir(dir / "mail", "202401", m, 0));
    spit(snapshot(m, 0), R"({"message_id":"x@y"})");
    EXPECT_EQ(slot(m), 0);

    // Another id's record, and what is of a mail whose record is missing.
    EXPECT_EQ(slot("x_y"), 1);
    EXPECT_EQ(slot("x:y"), 1);
    fs::create_directories(attachments::dir(dir / "mail", "202401", "a@b", 0));
    EXPECT_EQ(slot("a@b"), 1);
    EXPECT_EQ(slot("a@b", "202402"), 0);
    // A snapshot alone: "." and ".." both snapshot as "unnamed".
    spit(snapshot(".", 0), R"({"message_id":"."})");
    EXPECT_EQ(slot(".."), 1);
    EXPECT_EQ(slot(".."), 1);
    EXPECT_EQ(slot(".", "202401"), 0);
    EXPECT_EQ(slot("..", "202402"), 0);
    // A snapshot naming no id is taken as the name's own, as before.
    spit(snapshot("q", 0), R"({"subject":"old"})");
    EXPECT_EQ(slot("q"), 0);

    // The slot of an id's own record, once it has one elsewhere.
    ASSERT_EQ(meta::write(dir, record("x_y", "<r>")), dir / *meta::rel_path("x_y", 1));
    EXPECT_EQ(slot("x_y"), 1);
    EXPECT_EQ(slot("x_y", "202402"), 1);

    // Every slot taken: nothing is kept.
    for (int k = 0; k < owner::kSlots; ++k) {
        spit(dir / *meta::rel_path("full", k), R"({"message_id":"someone else"})");
    }
    EXPECT_EQ(slot("full"), std::nullopt);
    EXPECT_EQ(meta::write(dir, record("full", "<r>")), std::nullopt);
    EXPECT_EQ(meta::read(dir, "full"), std::nullopt);
}

TEST_F(Records, MailsWithoutAnIdKeepTheirAttachmentsPerDelivery) {
    const auto one = records::unnamed_attachments(places(), "202401", "1");
    const auto two = records::unnamed_attachments(places(), "202401", "2");
    ASSERT_TRUE(one && two);
    EXPECT_NE(*one, *two);
    EXPECT_EQ(one->parent_path(), dir / "mail" / "202401" / "attch");
    EXPECT_EQ(records::unnamed_attachments(places(), "202401", "1"), one);
    EXPECT_NE(one->filename(), "unknown");

    // An id whose cleaned name is exactly that directory's claims it first.
    const std::string claimed = one->filename().string();
    ASSERT_TRUE(meta::write(dir, record(claimed, "<r>")));
    const auto moved = records::unnamed_attachments(places(), "202401", "1");
    ASSERT_TRUE(moved);
    EXPECT_NE(*moved, *one);
    // And such an id finds the files of a delivery there, and goes on.
    fs::create_directories(*moved);
    EXPECT_EQ(slot(moved->filename().string()), 1);
}

TEST_F(Records, SummariesOfCollidingThreadsLiveApart) {
    const auto write = [&](const std::string& thread) {
        return records::write_summary(places(), thread, summary_file(thread));
    };
    const fs::path plain = dir / "mail" / *meta::thread_rel_path("<r@x>");
    ASSERT_EQ(write("<r@x>"), plain);
    ASSERT_EQ(write("r_x"), dir / "mail" / *meta::thread_rel_path("r_x", 1));
    EXPECT_EQ(records::read_summary(dir / "mail", "r@x")->at("summary"), "of <r@x>");
    EXPECT_EQ(records::read_summary(dir / "mail", "r_x")->at("summary"), "of r_x");
    EXPECT_EQ(records::read_summary(dir / "mail", "r:x"), std::nullopt);
    EXPECT_EQ(records::summary_files(dir / "mail", "r_x"),
              std::vector<fs::path>{dir / "mail" / *meta::thread_rel_path("r_x", 1)});
    EXPECT_EQ(write("r@x"), plain);

    // A thread whose id's metadata record another id holds keeps its summary
    // in the slot of that mail's own record.
    ASSERT_TRUE(meta::write(dir, record("t@x", "<t@x>")));
    ASSERT_TRUE(meta::write(dir, record("t_x", "<t_x>")));
    EXPECT_EQ(write("t_x"), dir / "mail" / *meta::thread_rel_path("t_x", 1));
    EXPECT_EQ(write("t@x"), dir / "mail" / *meta::thread_rel_path("t@x"));
}

TEST_F(Records, AStoreWrittenBeforeReadsAsItDid) {
    // The files of two mails and a thread under the names the store always
    // gave them, one record naming no id at all.
    const Json kept = record("m1@x", "<root@x>");
    spit(dir / "meta" / "m1" / "m1_x.json", orvane_base::dump_pretty(kept));
    spit(dir / "meta" / "m2" / "m2.json", R"({"thread_id":"<root@x>"})");
    spit(dir / "mail" / "threads" / "ro" / "root_x.json", summary_file("<root@x>"));
    spit(dir / "mail" / "202401" / "in-m1@x.json", R"({"message_id":"m1@x","subject":"s"})");
    spit(dir / "mail" / "202401" / "attch" / "m1_x" / "report.txt", "r");

    EXPECT_EQ(meta::read(dir, "m1@x"), kept);
    EXPECT_EQ(meta::read(dir, "<m2>")->at("thread_id"), "<root@x>");
    EXPECT_EQ(records::read_summary(dir / "mail", "root@x")->at("summary"), "of <root@x>");
    EXPECT_EQ(slot("m1@x"), 0);
    EXPECT_EQ(slot("m2"), 0);
    EXPECT_EQ(snapshot("m1@x", 0), dir / "mail" / "202401" / "in-m1@x.json");
    EXPECT_EQ(attachments::dir(dir / "mail", "202401", "m1@x", 0),
              dir / "mail" / "202401" / "attch" / "m1_x");
    EXPECT_EQ(meta::write(dir, record("m1@x", "<root@x>")), dir / "meta" / "m1" / "m1_x.json");
    EXPECT_EQ(meta::write(dir, record("m2", "<root@x>")), dir / "meta" / "m2" / "m2.json");
    EXPECT_EQ(records::write_summary(places(), "<root@x>", summary_file("<root@x>")),
              dir / "mail" / "threads" / "ro" / "root_x.json");
    EXPECT_EQ(names_in(dir / "meta"), (std::vector<std::string>{"m1", "m2"}));
}

// Makes another id's record appear at the name a new record is about to take,
// as a writer in another thread or process would.
class Overtaking : public FileLayer {
  public:
    explicit Overtaking(std::string bytes)
        : bytes_(std::move(bytes)), previous_(use_file_layer(this)) {}
    ~Overtaking() override { use_file_layer(previous_); }
    int link(const char* from, const char* to) override {
        if (!done_) {
            done_ = true;
            spit(to, bytes_);
        }
        return FileLayer::link(from, to);
    }

  private:
    std::string bytes_;
    bool done_ = false;
    FileLayer* previous_;
};

TEST_F(Records, AWriterThatLosesANameToAnotherIdGoesOn) {
    const fs::path plain = dir / *meta::rel_path("x@y");
    {
        Overtaking other(R"({"message_id":"x_y"})");
        EXPECT_EQ(meta::write(dir, record("x@y", "<r>")), dir / *meta::rel_path("x@y", 1));
    }
    EXPECT_EQ(slurp(plain), R"({"message_id":"x_y"})");
    EXPECT_EQ(names_in(plain.parent_path()).size(), 2u);  // no temporary file left
    {
        Overtaking other(summary_file("<t_x>"));
        EXPECT_EQ(records::write_summary(places(), "t@x", summary_file("t@x")),
                  dir / "mail" / *meta::thread_rel_path("t@x", 1));
    }
    // A writer of the same id that came first is simply replaced.
    {
        Overtaking same(R"({"message_id":"<n@y>","v":1})");
        EXPECT_EQ(meta::write(dir, record("n@y", "<r>")), dir / *meta::rel_path("n@y"));
    }
    EXPECT_EQ(meta::read(dir, "n@y"), record("n@y", "<r>"));
}

TEST_F(Records, AClaimHoldsEveryNameOfAMailWhoseFilesAreOnTheWay) {
    const auto claim = [&](const std::string& id) {
        return records::claim_mail(
            places(), id, "202401", Direction::Inbound,
            {.record = record(id, "<r>"), .snapshot = true, .attachments = true});
    };
    // "g+x@gw" and "g=x@gw" share only their snapshot name; the second id is
    // the first's shortened attachment-directory name.
    const std::string long_id = kLong + "@gw";
    const struct {
        std::string first, second;
    } cases[] = {{"g+x@gw", "g=x@gw"}, {long_id, attachments::dir_component(long_id)}};
    for (const auto& c : cases) {
        const auto first = claim(c.first);
        ASSERT_TRUE(first && first->snapshot && first->attachments);
        // The first has not written its snapshot yet, nor any file.
        EXPECT_TRUE(records::is_stand_in(Json::parse(slurp(*first->snapshot))));
        EXPECT_TRUE(fs::is_directory(*first->attachments));
        const auto second = claim(c.second);
        ASSERT_TRUE(second && second->snapshot && second->attachments);
        EXPECT_NE(*second->snapshot, *first->snapshot) << c.second;
        EXPECT_NE(*second->attachments, *first->attachments) << c.second;
        EXPECT_EQ(claim(c.first), first);
        for (const auto& [id, at] : {std::pair{c.first, first}, std::pair{c.second, second}}) {
            const std::string bytes = orvane_base::dump_compact(Json{{"message_id", id}, {"v", 1}});
            ASSERT_EQ(records::write_snapshot(*at->snapshot, id, bytes), true) << id;
            EXPECT_EQ(slurp(*at->snapshot), bytes);
            EXPECT_EQ(meta::read(dir, id)->at("message_id"), id);
        }
    }
    // Claiming no snapshot or files leaves no stand-in or directory.
    const auto bare = records::claim_mail(
        places(), "q@x", "202402", Direction::Inbound,
        {.record = record("q@x", "<r>"), .snapshot = false, .attachments = false});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->snapshot, std::nullopt);
    EXPECT_EQ(bare->attachments, std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "mail" / "202402"));
    EXPECT_TRUE(meta::read(dir, "q@x"));
}

// Refuses to open one path, as a file the process may not read would.
class Unopenable : public FileLayer {
  public:
    explicit Unopenable(fs::path path) : path_(std::move(path)), previous_(use_file_layer(this)) {}
    ~Unopenable() override { use_file_layer(previous_); }
    int open(const char* path, int flags, mode_t mode) override {
        if (path == path_) {
            errno = EACCES;
            return -1;
        }
        return FileLayer::open(path, flags, mode);
    }

  private:
    fs::path path_;
    FileLayer* previous_;
};

TEST_F(Records, ARecordThatCannotBeReadWholeIsNeverWrittenOver) {
    // What stands at the name "x@y" and "x_y" share, written for "x@y".
    const fs::path plain = dir / *meta::rel_path("x@y");
    const fs::path files = attachments::dir(dir / "mail", "202401", "x@y", 0);
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a record over the read limit",
         [&] {
             spit(plain, R"({"message_id":"x@y","references":[)");
             fs::resize_file(plain, kSmallFileMax + 1);
         }},
        {"a directory", [&] { fs::create_directories(plain); }},
        {"a FIFO",
         [&] {
             fs::create_directories(plain.parent_path());
             ASSERT_EQ(::mkfifo(plain.c_str(), 0600), 0);
         }},
        {"a record that cannot be opened", [&] { spit(plain, R"({"message_id":"x@y"})"); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "meta");
        fs::remove_all(dir / "mail");
        c.make();
        spit(files / "report.txt", "of x@y");
        const auto before = tree_of(dir);
        std::optional<records::Claimed> claimed;
        {
            std::optional<Unopenable> unopenable;
            if (std::string_view(c.name) == "a record that cannot be opened") {
                unopenable.emplace(plain);
            }
            EXPECT_EQ(owner::holder(plain, "message_id", "x_y", kSmallFileMax),
                      owner::Holder::Other)
                << c.name;
            claimed = records::claim_mail(
                places(), "x_y", "202401", Direction::Inbound,
                {.record = record("x_y", "<r>"), .snapshot = false, .attachments = true});
        }
        ASSERT_TRUE(claimed && claimed->attachments) << c.name;
        EXPECT_NE(*claimed->attachments, files) << c.name;
        EXPECT_EQ(meta::read(dir, "x_y")->at("message_id"), "x_y") << c.name;
        EXPECT_TRUE(fs::exists(dir / *meta::rel_path("x_y", 1))) << c.name;
        // What stood there, and the files beside it, are as they were.
        for (const auto& [path, bytes] : before) {
            EXPECT_EQ(tree_of(dir).at(path), bytes) << c.name << ": " << path;
        }
    }
}

TEST_F(Records, TheRecordsLockKeepsOtherThreadsAndProcessesOut) {
    const fs::path marker = dir / "released";
    // Another thread holds it until it has written the marker.
    {
        std::atomic<bool> held{false};
        std::thread holder([&] {
            auto lock = RecordsLock::take(dir);
            ASSERT_TRUE(lock.has_value());
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            spit(marker, "thread");
        });
        while (!held)
            std::this_thread::yield();
        auto lock = RecordsLock::take(dir);
        ASSERT_TRUE(lock.has_value());
        EXPECT_EQ(slurp(marker), "thread");
        holder.join();
    }
    // Another process holds it until it has written the marker, then is
    // killed holding it, which frees it: nothing of its own runs on the way.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto lock = RecordsLock::take(dir);
        const char byte = lock ? '1' : '0';
        (void)!::write(ready[1], &byte, 1);
        ::usleep(100'000);
        spit(marker, "process");
        ::raise(SIGKILL);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    auto lock = RecordsLock::take(dir);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(slurp(marker), "process");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ::close(ready[0]);
    ::close(ready[1]);

    // Anything but a regular file at its name is refused, naming it.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(orvane_store::layout::records_lock_file(elsewhere));
    const auto refused = RecordsLock::take(elsewhere);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().path(), orvane_store::layout::records_lock_file(elsewhere));
    EXPECT_EQ(refused.error().os_error(), EISDIR);
}

TEST_F(Records, ANewFileNeverReplacesOneThatStands) {
    const fs::path target = dir / "a.json";
    spit(target, "old");
    const auto made = write_private_new(target, "new");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().os_error(), EEXIST);
    EXPECT_EQ(made.error().path(), target);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.json"});
    ASSERT_TRUE(write_private_new(dir / "b.json", "new"));
    EXPECT_EQ(slurp(dir / "b.json"), "new");
    EXPECT_EQ(mode_of(dir / "b.json"), 0600u);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.json", "b.json"}));
}

}  // namespace
}  // namespace store_test
