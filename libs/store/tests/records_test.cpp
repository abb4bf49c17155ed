// Records of ids that clean to one name: each id keeps its own metadata
// record, summary, snapshot and attachment directory; ids chosen to match the
// names the store makes take none of them; stores written before read as
// they did; names are taken by exclusive creation, so a writer that loses a
// name to another goes on, and a failure that may pass fails the claim.

#include "store/records.hpp"

#include <fcntl.h>

#include <cerrno>
#include <set>

#include "base/digest.hpp"
#include "base/text.hpp"
#include "fixture.hpp"
#include "store/attachments.hpp"
#include "store/bounded_read.hpp"
#include "store/file_layer.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/names.hpp"
#include "store/owner.hpp"
#include "store/private_write.hpp"
#include "store/snapshot.hpp"

namespace store_test {
namespace {

using namespace orvane_store;
using orvane_base::Json;

const std::string kLong(300, 'L');
constexpr const char* kMonth = "202401";

Json record(const std::string& id, const std::string& root,
            const std::string& direction = "inbound") {
    return meta::local_meta_payload(id, Json::array({root}), "me@x", direction, "T");
}

std::string digest(const std::string& text) {
    return orvane_base::sha256_hex(text).substr(0, 32);
}

class Records : public TempDir {
  protected:
    records::Places places() const { return {dir, dir / "mail"}; }
    std::expected<records::Claimed, StoreError> claim(
        const std::string& id, records::Claim what, const std::string& month = kMonth,
        Direction direction = Direction::Inbound) const {
        return records::claim_mail(places(), id, month, direction, what);
    }
    // A mail with its metadata record, snapshot name and attachment directory.
    records::Claimed claim_all(const std::string& id, const std::string& month = kMonth) const {
        auto claimed =
            claim(id, {.record = record(id, "<r>"), .snapshot = true, .attachments = true}, month);
        EXPECT_TRUE(claimed) << id << ": " << (claimed ? "" : claimed.error().display());
        return claimed ? *claimed : records::Claimed{};
    }
    // The slot whose metadata file names `id`; -1 for none.
    int record_slot(const std::string& id) const {
        for (int k = 0; k < owner::kSlots; ++k) {
            const fs::path path = dir / *meta::rel_path(id, k);
            if (!fs::is_regular_file(path)) continue;
            const Json stored = Json::parse(slurp(path), nullptr, false);
            if (stored.is_object() && stored.value("message_id", "") == id) return k;
        }
        return -1;
    }
    fs::path snapshot(const std::string& id, int at, const std::string& month = kMonth) const {
        return snapshot::path(dir / "mail", month, Direction::Inbound, id, at);
    }
    static std::string summary_file(const std::string& thread_id) {
        return orvane_base::dump_pretty(
            Json{{"success", true}, {"thread_id", thread_id}, {"summary", "of " + thread_id}});
    }
    // Every metadata record, snapshot and attachment file below the directory.
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) out.push_back(e.path());
        return out;
    }
};

TEST(RecordNames, TaggedSlotsAddADigestOfTheIdAndStayApart) {
    EXPECT_EQ(slot_component("x_y", "x@y", 0, 41), "x_y");
    EXPECT_EQ(slot_component("x_y", "x@y", 1, 41), "x_y~" + digest("<x@y>"));
    EXPECT_EQ(slot_component("x_y", "x@y", 2, 41), "x_y~" + digest("<x@y>2"));
    EXPECT_EQ(meta::rel_path("<x@y>", 1), "meta/x_/x_y~" + digest("<x@y>") + ".json");
    EXPECT_EQ(meta::rel_path("x", 1), "meta/x~/x~" + digest("<x>") + ".json");
    EXPECT_EQ(snapshot::file_name(Direction::Inbound, "..", 1),
              "in-unnamed~" + digest("<..>") + ".json");
    EXPECT_EQ(attachments::dir_component("", 1, "7"), "unknown~" + digest("<7>"));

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

TEST(RecordNames, TheNamesTheStoreMakesAreKnownByTheirShape) {
    const std::string hex = digest("<x@y>");
    const struct {
        std::string name;
        bool made;
    } cases[] = {
        {"x_y~" + hex, true},
        {"x~" + hex + ".txt", true},
        {"a~b~" + hex, true},
        {"x~" + hex + ".a~b", true},
        {"unknown~" + digest("<7>"), true},
        {meta::name_of(kLong + "@gw", 0), true},  // a shortened long name
        {meta::name_of("x@y", 1), true},
        {attachments::dir_component(kLong + "@gw"), true},
        {"x_y", false},
        {"x~" + hex.substr(0, 31), false},
        {"x~" + orvane_base::to_upper(hex), false},
        {"x~" + hex + "z", false},
        {"x~" + hex + ".a.b", false},
        {"x~" + hex + "." + std::string(16, 'e'), false},
        {"unknown", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_store_made(c.name), c.made) << c.name;
}

TEST_F(Records, CollidingIdsKeepOneMetadataRecordEach) {
    ASSERT_TRUE(claim("x@y", {.record = record("x@y", "<r1>")}));
    ASSERT_TRUE(claim("x_y", {.record = record("x_y", "<r2>")}));
    EXPECT_EQ(record_slot("x@y"), 0);
    EXPECT_EQ(record_slot("x_y"), 1);
    EXPECT_EQ(meta::read(dir, "x@y"), record("x@y", "<r1>"));
    EXPECT_EQ(meta::read(dir, " <x@y> "), record("x@y", "<r1>"));
    EXPECT_EQ(meta::read(dir, "<x_y>"), record("x_y", "<r2>"));
    EXPECT_EQ(meta::read(dir, "x:y"), std::nullopt);

    // The same ids again replace their own records where they stand.
    ASSERT_TRUE(claim("x_y", {.record = record("x_y", "<r4>")}));
    ASSERT_TRUE(claim("<x@y>", {.record = record("<x@y>", "<r3>")}));
    EXPECT_EQ(meta::read(dir, "x@y"), record("<x@y>", "<r3>"));
    EXPECT_EQ(meta::read(dir, "x_y"), record("x_y", "<r4>"));
    EXPECT_EQ(names_in(dir / "meta" / "x_").size(), 2u);
}

TEST_F(Records, IdsChosenAsTheStoresOwnNamesTakeNoneOfAnotherMails) {
    // The tagged names of "x_y", given first to mails as their ids.
    std::vector<std::string> chosen;
    for (int k = 1; k < owner::kSlots; ++k)
        chosen.push_back(meta::name_of("x_y", k));
    claim_all("x@y");
    for (const std::string& id : chosen)
        claim_all(id);
    const records::Claimed mine = claim_all("x_y");
    ASSERT_TRUE(mine.snapshot && mine.attachments);
    EXPECT_EQ(record_slot("x_y"), 1);
    EXPECT_EQ(meta::read(dir, "x_y")->at("message_id"), "x_y");
    EXPECT_TRUE(records::is_stand_in(Json::parse(slurp(*mine.snapshot))));
    // Every chosen id has its record under a name of its own, none of
    // "x_y"'s tagged names.
    for (const std::string& id : chosen) {
        EXPECT_EQ(record_slot(id), 1) << id;
        EXPECT_EQ(meta::read(dir, id)->at("message_id"), id);
    }
    std::set<fs::path> names;
    for (const fs::path& file : files())
        EXPECT_TRUE(names.insert(file.filename()).second) << file;

    // A mail without an id, after ids chosen as its tagged directory names.
    for (int k = 1; k < owner::kSlots; ++k) {
        const std::string id = attachments::dir_component("", k, "7");
        ASSERT_TRUE(claim(id, {.record = record(id, "<r>"), .attachments = true}));
    }
    const auto unnamed = records::unnamed_attachments(places(), kMonth, "7");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->filename(), attachments::dir_component("", 1, "7"));
    EXPECT_TRUE(fs::is_empty(*unnamed));

    // An echo of a sent mail, after ids chosen as its tagged directory names.
    const std::string sent = "<s1@me>";
    ASSERT_TRUE(claim(sent, {.record = record(sent, sent, "outbound"), .attachments = true}, kMonth,
                      Direction::Outbound));
    for (int k = 1; k < owner::kSlots; ++k) {
        const std::string id = attachments::dir_component(sent, k);
        ASSERT_TRUE(claim(id, {.record = record(id, "<r>"), .attachments = true}));
    }
    const auto echo = claim(sent, {.record = record(sent, "<r>"), .attachments = true});
    ASSERT_TRUE(echo && echo->attachments);
    EXPECT_EQ(echo->attachments->filename(), attachments::dir_component(sent, 1));
    EXPECT_TRUE(fs::is_empty(*echo->attachments));
    EXPECT_EQ(meta::read(dir, sent)->at("direction"), "outbound");
}

TEST_F(Records, MailsWithoutAnIdKeepTheirAttachmentsPerDelivery) {
    const auto one = records::unnamed_attachments(places(), kMonth, "1");
    const auto two = records::unnamed_attachments(places(), kMonth, "2");
    ASSERT_TRUE(one && two);
    EXPECT_NE(*one, *two);
    EXPECT_EQ(one->parent_path(), dir / "mail" / kMonth / "attch");
    EXPECT_EQ(*records::unnamed_attachments(places(), kMonth, "1"), *one);
    EXPECT_NE(one->filename(), "unknown");

    // A store that gave an id of exactly that name its plain name (as none
    // does now) keeps it: the delivery goes on to its next name.
    spit(dir / *meta::rel_path(one->filename().string()),
         orvane_base::dump_pretty(record(one->filename().string(), "<r>")));
    const auto moved = records::unnamed_attachments(places(), kMonth, "1");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->filename(), attachments::dir_component("", 2, "1"));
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
    ASSERT_TRUE(records::remove_summary(dir / "mail", "r_x"));
    EXPECT_EQ(records::read_summary(dir / "mail", "r_x"), std::nullopt);
    EXPECT_EQ(records::read_summary(dir / "mail", "r@x")->at("summary"), "of r@x");
}

TEST_F(Records, AStoreWrittenBeforeReadsAsItDid) {
    // The files of mails and a thread under the names the store gave them,
    // one record naming no id, and records in the later slots.
    const Json kept = record("m1@x", "<root@x>");
    spit(dir / "meta" / "m1" / "m1_x.json", orvane_base::dump_pretty(kept));
    spit(dir / "meta" / "m2" / "m2.json", R"({"thread_id":"<root@x>"})");
    spit(dir / "mail" / "threads" / "ro" / "root_x.json", summary_file("<root@x>"));
    spit(dir / "mail" / kMonth / "in-m1@x.json", R"({"message_id":"m1@x","subject":"s"})");
    spit(dir / "mail" / kMonth / "attch" / "m1_x" / "report.txt", "r");
    for (int k : {2, 3}) {
        const std::string id = "late" + std::to_string(k) + "@x";
        spit(dir / *meta::rel_path(id, k), orvane_base::dump_pretty(record(id, "<old>")));
    }

    EXPECT_EQ(meta::read(dir, "m1@x"), kept);
    EXPECT_EQ(meta::read(dir, "<m2>")->at("thread_id"), "<root@x>");
    EXPECT_EQ(records::read_summary(dir / "mail", "root@x")->at("summary"), "of <root@x>");
    EXPECT_EQ(meta::read(dir, "late2@x")->at("references")[0], "<old>");
    EXPECT_EQ(meta::read(dir, "late3@x")->at("references")[0], "<old>");

    // Their ids come again and replace their own files where they stand.
    const auto again = claim_all("m1@x");
    EXPECT_EQ(again.snapshot, dir / "mail" / kMonth / "in-m1@x.json");
    EXPECT_EQ(again.attachments, dir / "mail" / kMonth / "attch" / "m1_x");
    EXPECT_EQ(record_slot("m1@x"), 0);
    EXPECT_EQ(slurp(dir / "mail" / kMonth / "attch" / "m1_x" / "report.txt"), "r");
    ASSERT_TRUE(claim("late3@x", {.record = record("late3@x", "<new>")}));
    EXPECT_EQ(record_slot("late3@x"), 3);
    EXPECT_EQ(meta::read(dir, "late3@x")->at("references")[0], "<new>");
    EXPECT_EQ(records::write_summary(places(), "<root@x>", summary_file("<root@x>")),
              dir / "mail" / "threads" / "ro" / "root_x.json");
    // A record naming no id is never written over: the id's own goes to its
    // tagged name, and readers take that one from then on.
    ASSERT_TRUE(claim("m2", {.record = record("m2", "<root2@x>")}));
    EXPECT_EQ(record_slot("m2"), 1);
    EXPECT_EQ(slurp(dir / "meta" / "m2" / "m2.json"), R"({"thread_id":"<root@x>"})");
    EXPECT_EQ(meta::read(dir, "m2")->at("thread_id"), "<root2@x>");
}

// Makes a record appear at the name a new one is about to take, as a writer
// in another thread or process would.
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

TEST_F(Records, AKeepingWriteLeavesAStandingSummaryAndFillsTheRest) {
    const auto keep = [&](const std::string& thread, const std::string& bytes) {
        return records::write_summary(places(), thread, bytes, records::Standing::Keep);
    };
    const std::string ours = R"({"thread_id":"<k@x>","summary":"ours"})";
    const fs::path plain = dir / "mail" / *meta::thread_rel_path("<k@x>");
    // None stands: written. One stands: kept, answered by its path.
    EXPECT_EQ(keep("<k@x>", summary_file("<k@x>")), plain);
    EXPECT_EQ(keep("k@x", ours), plain);
    EXPECT_EQ(slurp(plain), summary_file("<k@x>"));
    // Whatever summary of the thread stands is kept, a blank one too (the
    // tools never leave one: a blank summary is a deletion).
    spit(plain, R"({"thread_id":"<k@x>","summary":"  "})");
    EXPECT_EQ(keep("k@x", ours), plain);
    EXPECT_EQ(slurp(plain), R"({"thread_id":"<k@x>","summary":"  "})");
    spit(plain, ours);
    // Another thread's summary at the plain name is none of this thread's.
    const fs::path tagged = dir / "mail" / *meta::thread_rel_path("k_x", 1);
    EXPECT_EQ(keep("k_x", summary_file("k_x")), tagged);
    EXPECT_EQ(keep("k_x", R"({"thread_id":"k_x","summary":"again"})"), tagged);
    EXPECT_EQ(slurp(tagged), summary_file("k_x"));
    EXPECT_EQ(slurp(plain), ours);
    // One that another writer stores while this one makes its own is kept.
    const fs::path racing = dir / "mail" / *meta::thread_rel_path("r@x");
    {
        Overtaking agent(R"({"thread_id":"r@x","summary":"the agent's"})");
        EXPECT_EQ(keep("r@x", summary_file("r@x")), racing);
    }
    EXPECT_EQ(slurp(racing), R"({"thread_id":"r@x","summary":"the agent's"})");
}

TEST_F(Records, AWriterThatLosesANameToAnotherIdGoesOn) {
    const fs::path plain = dir / *meta::rel_path("x@y");
    {
        Overtaking other(R"({"message_id":"x_y"})");
        ASSERT_TRUE(claim("x@y", {.record = record("x@y", "<r>")}));
    }
    EXPECT_EQ(record_slot("x@y"), 1);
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
        ASSERT_TRUE(claim("n@y", {.record = record("n@y", "<r>")}));
    }
    EXPECT_EQ(record_slot("n@y"), 0);
    EXPECT_EQ(meta::read(dir, "n@y"), record("n@y", "<r>"));
    EXPECT_TRUE(fs::exists(dir / *meta::rel_path("n@y")));
    EXPECT_FALSE(fs::exists(dir / *meta::rel_path("n@y", 1)));
}

TEST_F(Records, AClaimHoldsEveryNameOfAMailWhoseFilesAreOnTheWay) {
    // "g+x@gw" and "g=x@gw" share only their snapshot name; the second id is
    // the first's shortened attachment-directory name.
    const std::string long_id = kLong + "@gw";
    const struct {
        std::string first, second;
    } cases[] = {{"g+x@gw", "g=x@gw"}, {long_id, attachments::dir_component(long_id)}};
    for (const auto& c : cases) {
        const auto first = claim_all(c.first);
        ASSERT_TRUE(first.snapshot && first.attachments);
        // The first has not written its snapshot yet, nor any file.
        EXPECT_TRUE(records::is_stand_in(Json::parse(slurp(*first.snapshot))));
        EXPECT_TRUE(fs::is_directory(*first.attachments));
        const auto second = claim_all(c.second);
        ASSERT_TRUE(second.snapshot && second.attachments);
        EXPECT_NE(*second.snapshot, *first.snapshot) << c.second;
        EXPECT_NE(*second.attachments, *first.attachments) << c.second;
        EXPECT_EQ(claim_all(c.first), first);
        for (const auto& [id, at] : {std::pair{c.first, first}, std::pair{c.second, second}}) {
            const std::string bytes = orvane_base::dump_compact(Json{{"message_id", id}, {"v", 1}});
            ASSERT_EQ(records::write_snapshot(*at.snapshot, id, bytes), true) << id;
            EXPECT_EQ(slurp(*at.snapshot), bytes);
            EXPECT_EQ(meta::read(dir, id)->at("message_id"), id);
        }
    }
    // Claiming no snapshot or files leaves no stand-in or directory.
    const auto bare = claim("q@x", {.record = record("q@x", "<r>")}, "202402");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, records::Claimed{});
    EXPECT_FALSE(fs::exists(dir / "mail" / "202402"));
    EXPECT_TRUE(meta::read(dir, "q@x"));
}

TEST_F(Records, TheSameMailInANewMonthKeepsItsOneRecord) {
    claim_all("g+x@gw", "202401");
    // A mail whose snapshot name is the same comes first in the new month.
    const auto collider = claim_all("g=x@gw", "202402");
    const auto again = claim_all("g+x@gw", "202402");
    EXPECT_EQ(record_slot("g+x@gw"), 0);
    EXPECT_EQ(names_in(dir / "meta" / "g+"), std::vector<std::string>{"g+x_gw.json"});
    EXPECT_EQ(again.snapshot, snapshot("g+x@gw", 1, "202402"));
    EXPECT_NE(again.snapshot, collider.snapshot);
    EXPECT_EQ(again.attachments, attachments::dir(dir / "mail", "202402", "g+x@gw", 0));
}

TEST_F(Records, ARecordThatCannotBeReadWholeIsNeverWrittenOver) {
    // What stands at the name "x@y" and "x_y" share, written for "x@y".
    const fs::path plain = dir / *meta::rel_path("x@y");
    const fs::path files = attachments::dir(dir / "mail", kMonth, "x@y", 0);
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
        {"an empty file, as a power loss leaves one", [&] { spit(plain, ""); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "meta");
        fs::remove_all(dir / "mail");
        c.make();
        spit(files / "report.txt", "of x@y");
        const auto before = tree_of(dir);
        const auto claimed =
            claim("x_y", {.record = record("x_y", "<r>"), .snapshot = false, .attachments = true});
        ASSERT_TRUE(claimed && claimed->attachments) << c.name;
        EXPECT_NE(*claimed->attachments, files) << c.name;
        EXPECT_EQ(meta::read(dir, "x_y")->at("message_id"), "x_y") << c.name;
        EXPECT_EQ(record_slot("x_y"), 1) << c.name;
        // What stood there, and the files beside it, are as they were.
        for (const auto& [path, bytes] : before) {
            EXPECT_EQ(tree_of(dir).at(path), bytes) << c.name << ": " << path;
        }
    }
}

TEST_F(Records, AFailureThatMayPassFailsTheClaimAndTakesNoOtherName) {
    ASSERT_TRUE(claim("m@x", {.record = record("m@x", "<r1>")}));
    ASSERT_TRUE(records::write_summary(places(), "t@x", summary_file("t@x")));
    const fs::path plain = dir / *meta::rel_path("m@x");
    const fs::path summary = dir / "mail" / *meta::thread_rel_path("t@x");
    for (const int err : {EMFILE, ENFILE, ENOMEM, EIO, EACCES}) {
        const auto before = tree_of(dir);
        {
            FailingOpen failing(plain, err);
            const auto claimed = claim(
                "m@x", {.record = record("m@x", "<r2>"), .snapshot = true, .attachments = true});
            ASSERT_FALSE(claimed) << err;
            EXPECT_EQ(claimed.error().path(), plain);
            EXPECT_EQ(claimed.error().os_error(), err);
        }
        {
            FailingOpen failing(summary, err);
            const auto written = records::write_summary(places(), "t@x", summary_file("t@x 2"));
            ASSERT_FALSE(written) << err;
            EXPECT_EQ(written.error().os_error(), err);
        }
        EXPECT_EQ(tree_of(dir), before) << err;
    }
    // Once it has passed, the same mail finds its own record again.
    ASSERT_TRUE(claim("m@x", {.record = record("m@x", "<r2>")}));
    EXPECT_EQ(record_slot("m@x"), 0);
    EXPECT_FALSE(fs::exists(dir / *meta::rel_path("m@x", 1)));
}

// Watches how the names of snapshots come to stand.
class Watching : public FileLayer {
  public:
    Watching() : previous_(use_file_layer(this)) {}
    ~Watching() override { use_file_layer(previous_); }
    int open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_CREAT) && fs::path(path).filename().string().starts_with("in-") &&
            fs::path(path).extension() == ".json") {
            opened_in_place = true;
        }
        return FileLayer::open(path, flags, mode);
    }
    int link(const char* from, const char* to) override {
        const int done = FileLayer::link(from, to);
        if (done == 0) appeared.push_back(slurp(to));
        return done;
    }
    int rename(const char* from, const char* to) override {
        if (fail_renames) {
            errno = ENOSPC;
            return -1;
        }
        return FileLayer::rename(from, to);
    }
    bool opened_in_place = false;
    bool fail_renames = false;
    std::vector<std::string> appeared;

  private:
    FileLayer* previous_;
};

TEST_F(Records, AStandInAppearsWholeAndAFailedSnapshotTakesItAway) {
    records::Claimed claimed;
    {
        Watching watching;
        claimed = claim_all("s@x");
        EXPECT_FALSE(watching.opened_in_place);
        ASSERT_EQ(watching.appeared.size(), 2u);  // the metadata record and the stand-in
        EXPECT_TRUE(records::is_stand_in(Json::parse(watching.appeared[1])));
    }
    ASSERT_TRUE(claimed.snapshot);
    {
        Watching watching;
        watching.fail_renames = true;
        const auto written =
            records::write_snapshot(*claimed.snapshot, "s@x", R"({"message_id":"s@x","v":1})");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().os_error(), ENOSPC);
    }
    EXPECT_FALSE(fs::exists(*claimed.snapshot));
    // The name is free again: the same mail takes it back.
    EXPECT_EQ(claim_all("s@x").snapshot, claimed.snapshot);
    // Another id's snapshot, or a real one of this id, is never taken away.
    spit(snapshot("k@x", 0), R"({"message_id":"k@x","subject":"kept"})");
    {
        Watching watching;
        watching.fail_renames = true;
        EXPECT_FALSE(records::write_snapshot(snapshot("k@x", 0), "k@x", R"({"message_id":"k@x"})"));
    }
    EXPECT_EQ(slurp(snapshot("k@x", 0)), R"({"message_id":"k@x","subject":"kept"})");
    EXPECT_EQ(records::write_snapshot(snapshot("k@x", 0), "other@x", "{}"), false);
}

TEST_F(Records, AnAttachmentDirectoryThatReceivedNothingIsTakenAway) {
    const auto claimed = claim_all("a@x");
    ASSERT_TRUE(claimed.attachments);
    records::drop_if_empty(*claimed.attachments);
    EXPECT_FALSE(fs::exists(*claimed.attachments));
    const auto again = claim_all("a@x");
    ASSERT_EQ(again.attachments, claimed.attachments);
    spit(*again.attachments / "report.txt", "r");
    records::drop_if_empty(*again.attachments);
    EXPECT_EQ(slurp(*again.attachments / "report.txt"), "r");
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
