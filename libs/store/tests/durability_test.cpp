// What the store syncs, seen through a recording file layer: a private write
// syncs the file, renames it, then syncs its directory; a ledger append that
// makes its file and every directory made privately are synced into their
// parents.

#include <map>
#include <mutex>

#include "fixture.hpp"
#include "store/file_layer.hpp"
#include "store/private_write.hpp"
#include "store/store.hpp"

namespace store_test {
namespace {

using namespace orvane_store;

struct Event {
    std::string call;  // "fsync", "fdatasync", "rename", "link" or "mkdir"
    std::string path;  // for a descriptor, the path it was opened at
    // Both fields have to match, so the tests can compare a whole list of events at once and at()
    // can look one up.
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.call << "(" << e.path << ")";
}

// Passes every call to the system and records the syncs, renames and
// directories made; a directory sync can be made to fail.
class RecordingLayer : public FileLayer {
  public:
    // use_file_layer hands back the layer it replaces, and the destructor puts that one back.
    // Layers therefore have to end in the reverse order of their making, which block scope gives
    // the tests.
    RecordingLayer() : previous_(use_file_layer(this)) {}
    ~RecordingLayer() override { use_file_layer(previous_); }

    int open(const char* path, int flags, mode_t mode) override {
        const int fd = FileLayer::open(path, flags, mode);
        const std::lock_guard lock(mutex_);
        if (fd >= 0) {
            opened_[fd] = path;
            directory_[fd] = (flags & O_DIRECTORY) != 0;
        }
        return fd;
    }
    int close(int fd) override {
        {
            const std::lock_guard lock(mutex_);
            // The entry goes before the descriptor is closed. The other way round, another thread
            // could be given the same number by open and have its fresh entry erased here.
            opened_.erase(fd);
        }
        return FileLayer::close(fd);
    }
    int fsync(int fd) override {
        bool directory = false;
        {
            const std::lock_guard lock(mutex_);
            // Recorded even when the failure below is then faked: the event says that a sync was
            // asked for, not that it worked.
            events.push_back({"fsync", opened_[fd]});
            directory = directory_[fd];
        }
        // Only directories fail; the sync of a file still reaches the system, so a test can break
        // the last step of a write alone.
        if (directory && fail_dir_sync != 0) {
            errno = fail_dir_sync;
            return -1;
        }
        return FileLayer::fsync(fd);
    }
    int fdatasync(int fd) override {
        record("fdatasync", opened_[fd]);
        return FileLayer::fdatasync(fd);
    }
    int rename(const char* from, const char* to) override {
        record("rename", to);
        return FileLayer::rename(from, to);
    }
    int rename_noreplace(const char* from, const char* to) override {
        record("rename_noreplace", to);
        return FileLayer::rename_noreplace(from, to);
    }
    int link(const char* from, const char* to) override {
        // Recorded before the refusal, which is why a run without hard links shows a link event
        // followed by a rename_noreplace.
        record("link", to);
        if (no_links) {
            errno = EPERM;
            return -1;
        }
        return FileLayer::link(from, to);
    }
    int mkdir(const char* path, mode_t mode) override {
        const int made = FileLayer::mkdir(path, mode);
        // A mkdir that finds the directory there already leaves no event, so the list holds just
        // the directories really made.
        if (made == 0) record("mkdir", path);
        return made;
    }

    // Where `e` stands among the events, or -1.
    long at(const Event& e) const {
        // Gives the first match. Tests compare two positions: a sync at 3 with its mkdir at 2
        // means that no recorded call came between them.
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] == e) return static_cast<long>(i);
        }
        return -1;
    }
    // The fsync calls alone.
    std::vector<Event> syncs() const {
        std::vector<Event> out;
        for (const auto& e : events) {
            if (e.call == "fsync") out.push_back(e);
        }
        return out;
    }

    std::vector<Event> events;
    int fail_dir_sync = 0;  // the errno a directory sync fails with; 0: none
    bool no_links = false;  // as a file system without hard links

  private:
    // Takes the mutex itself, and a std::mutex cannot be locked twice by one thread, so a caller
    // must not hold it. fsync needs directory_ under the same lock and so adds its event directly.
    void record(const char* call, std::string path) {
        const std::lock_guard lock(mutex_);
        events.push_back({call, std::move(path)});
    }

    FileLayer* previous_;
    std::mutex mutex_;
    std::map<int, std::string> opened_;
    std::map<int, bool> directory_;
};

using Durability = TempDir;

TEST_F(Durability, APrivateWriteSyncsTheFileRenamesItThenSyncsItsDirectory) {
    const fs::path target = dir / "pelquorix.json";
    RecordingLayer layer;
    ASSERT_TRUE(write_private(target, "{}\n").has_value());
    // An ASSERT, because the lines below index the three events; the extra text prints the list
    // when the count is off.
    ASSERT_EQ(layer.events.size(), 3u) << ::testing::PrintToString(layer.events);
    EXPECT_EQ(layer.events[0].call, "fsync");
    // The sync is of the temporary sibling, whose name is the target's plus a dot and a suffix. It
    // has to come before the rename, or a crash could leave the target's name on bytes that never
    // reached the disk.
    EXPECT_TRUE(layer.events[0].path.starts_with(target.string() + ".")) << layer.events[0].path;
    EXPECT_EQ(layer.events[1], (Event{"rename", target.string()}));
    EXPECT_EQ(layer.events[2], (Event{"fsync", dir.string()}));
    EXPECT_EQ(slurp(target), "{}\n");
}

TEST_F(Durability, ANewFileIsSyncedLinkedThenItsDirectorySynced) {
    for (const bool links : {true, false}) {
        const fs::path target = dir / (links ? "linked.json" : "renamed.json");
        RecordingLayer layer;
        layer.no_links = !links;
        ASSERT_TRUE(write_private_new(target, "{}").has_value());
        std::vector<std::string> calls;
        for (const auto& e : layer.events)
            calls.push_back(e.call);
        // Without hard links the name is taken by a rename that never replaces.
        const std::vector<std::string> linked = {"fsync", "link", "fsync"};
        const std::vector<std::string> renamed = {"fsync", "link", "rename_noreplace", "fsync"};
        EXPECT_EQ(calls, links ? linked : renamed);
        EXPECT_EQ(layer.events.back(), (Event{"fsync", dir.string()}));
        EXPECT_EQ(slurp(target), "{}");
        layer.events.clear();
        // A second write to the same name has to fail and leave the first bytes, also where link
        // can only answer EPERM.
        const auto again = write_private_new(target, "[]");
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().os_error(), EEXIST);
        EXPECT_EQ(slurp(target), "{}");
    }
    // Just the two targets: neither the finished nor the refused writes left a temporary behind.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"linked.json", "renamed.json"}));
}

TEST_F(Durability, DirectoriesMadePrivatelyAreSyncedIntoTheirParents) {
    fs::create_directories(dir / "a");
    const fs::path file = dir / "a" / "b" / "c" / "f.json";
    RecordingLayer layer;
    ASSERT_TRUE(privately::write_text(file, "x").has_value());
    const std::vector<Event> made_b = {{"mkdir", (dir / "a" / "b").string()},
                                       {"fsync", (dir / "a").string()}};
    EXPECT_EQ(layer.at(made_b[1]), layer.at(made_b[0]) + 1)
        << ::testing::PrintToString(layer.events);
    // The same for c one level down: its name lives in b, so b is what gets synced, with no
    // recorded call in between.
    EXPECT_EQ(layer.at({"fsync", (dir / "a" / "b").string()}),
              layer.at({"mkdir", (dir / "a" / "b" / "c").string()}) + 1);
    EXPECT_EQ(layer.syncs().back(), (Event{"fsync", (dir / "a" / "b" / "c").string()}));
    // Directories that existed already cost no sync.
    layer.events.clear();
    ASSERT_TRUE(create_private_dirs(dir / "a" / "b" / "c").has_value());
    EXPECT_EQ(layer.events, std::vector<Event>{});
}

TEST_F(Durability, ALedgerAppendThatMakesItsFileSyncsItsDirectory) {
    const Store store = Store::at(dir / "addr");
    fs::create_directories(store.root);
    const std::string ledger = store.ledger_path().string();
    RecordingLayer layer;
    ASSERT_TRUE(store.append_ledger(orvane_base::Json{{"event", "inbound"}}).has_value());
    // fdatasync covers the appended bytes, the directory sync the new name; without the second a
    // crash could lose the whole file.
    EXPECT_EQ(layer.events,
              (std::vector<Event>{{"fdatasync", ledger}, {"fsync", store.root.string()}}));
    layer.events.clear();
    ASSERT_TRUE(store.append_ledger(orvane_base::Json{{"event", "ack"}}).has_value());
    // The name is already in the directory, so the second line costs one sync of the data.
    EXPECT_EQ(layer.events, (std::vector<Event>{{"fdatasync", ledger}}));
    EXPECT_EQ(slurp(ledger), "{\"event\":\"inbound\"}\n{\"event\":\"ack\"}\n");
}

TEST_F(Durability, AFailedDirectorySyncIsReportedUnlessTheFileSystemCannotSyncOne) {
    struct Case {
        int error;
        bool reported;
    };
    // EIO is a real failure and comes back to the caller. EINVAL is how a file system says that it
    // cannot sync a directory, and the write counts as done.
    for (const Case c : {Case{EIO, true}, Case{EINVAL, false}}) {
        const fs::path target = dir / ("f" + std::to_string(c.error));
        RecordingLayer layer;
        layer.fail_dir_sync = c.error;
        auto written = write_private(target, "new");
        // The file stands either way; only its durability is in doubt.
        EXPECT_EQ(slurp(target), "new");
        if (!c.reported) {
            EXPECT_TRUE(written.has_value()) << c.error;
            continue;
        }
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind(), StoreError::Kind::Io);
        EXPECT_EQ(written.error().os_error(), EIO);
        EXPECT_EQ(written.error().path(), dir);
        // A ledger that this append made, too.
        const Store store = Store::at(dir / "addr");
        fs::create_directories(store.root);
        auto appended = store.append_ledger(orvane_base::Json::object());
        ASSERT_FALSE(appended.has_value());
        EXPECT_EQ(appended.error().os_error(), EIO);
        // Here the error names the ledger, though it was the sync of its directory that failed.
        EXPECT_EQ(appended.error().path(), store.ledger_path());
    }
}

}  // namespace
}  // namespace store_test
