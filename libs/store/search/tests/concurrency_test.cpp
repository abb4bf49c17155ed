// The mail index under writers side by side: first opens that race, row
// writes that meet another connection's lock, and the files' mode.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "fixture.hpp"

namespace store_test {
namespace {

constexpr int kWriters = 8;
constexpr int kRowsEach = 3;
constexpr int kRounds = 20;

search::IndexRow writer_row(int writer, int n) {
    search::IndexRow r;
    r.mid = "w" + std::to_string(writer) + "-" + std::to_string(n);
    r.direction = "inbound";
    r.ts = "2024-05-01T10:00:0" + std::to_string(n);
    r.subject = "subject " + r.mid;
    r.body = "body of " + r.mid;
    return r;
}

// One writer's rows; bit n is set when the write of row n returned 1.
unsigned write_rows(const fs::path& mail_dir, int writer) {
    unsigned written = 0;
    for (int n = 0; n < kRowsEach; ++n) {
        auto count = search::index_row(mail_dir, writer_row(writer, n));
        if (count && *count == 1) written |= 1u << n;
    }
    return written;
}

// Every row a write reported is there, once in mail and once in mail_fts
// with the same texts, and both SQLite checks pass.
void expect_rows_kept(const fs::path& mail_dir, const std::vector<unsigned>& written, int round) {
    RawDb db(orvane_store::layout::index_file(mail_dir));
    int reported = 0;
    for (int w = 0; w < kWriters; ++w) {
        // With the busy wait in force, no write may fail at all.
        EXPECT_EQ(written[w], (1u << kRowsEach) - 1) << "round " << round << " writer " << w;
        for (int n = 0; n < kRowsEach; ++n) {
            if ((written[w] & (1u << n)) == 0) continue;
            ++reported;
            const std::string mid = writer_row(w, n).mid;
            EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail WHERE mid = '" + mid + "'"), "1")
                << "round " << round << " lost " << mid;
        }
    }
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail"), std::to_string(reported)) << "round " << round;
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail_fts"), std::to_string(reported))
        << "round " << round;
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail e JOIN mail_fts f ON f.mid = e.mid AND "
                     "f.subject = e.subject AND f.body = e.body"),
              std::to_string(reported))
        << "round " << round;
    EXPECT_TRUE(db.exec("INSERT INTO mail_fts(mail_fts) VALUES('integrity-check')"))
        << "round " << round << ": " << sqlite3_errmsg(db.handle());
    EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok") << "round " << round;
}

// On a memory file system where there is one: the tests are about locks,
// and each of their hundreds of commits would otherwise wait for the disk.
class IndexConcurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string pattern = (base / "orvane-index-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

TEST_F(IndexConcurrency, FirstOpensAndWritesFromThreadsLoseNoRow) {
    for (int round = 0; round < kRounds; ++round) {
        const fs::path mail_dir = dir / std::to_string(round) / "mail";
        std::vector<unsigned> written(kWriters, 0);
        std::latch start(kWriters);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                start.arrive_and_wait();
                written[w] = write_rows(mail_dir, w);
            });
        }
        for (auto& t : writers)
            t.join();
        expect_rows_kept(mail_dir, written, round);
        if (HasFailure()) return;
    }
}

// Searches and writers side by side all find the index emptied: it is
// filled once, and every row stands once beside the one each writer wrote.
TEST_F(IndexConcurrency, AnEmptiedIndexIsFilledOnceUnderOpenersSideBySide) {
    const fs::path mail_dir = dir / "mail";
    write_fixture(mail_dir);
    const fs::path index = orvane_store::layout::index_file(mail_dir);
    for (int round = 0; round < 5; ++round) {
        for (const char* leftover : {"", "-wal", "-shm"})
            fs::remove(index.string() + leftover);
        std::latch start(kWriters);
        std::vector<std::thread> openers;
        std::vector<size_t> found(kWriters, 0);
        std::vector<unsigned> written(kWriters, 0);
        for (int w = 0; w < kWriters; ++w) {
            openers.emplace_back([&, w] {
                start.arrive_and_wait();
                if (w % 2 == 0) {
                    found[w] = mids(reply(mail_dir, R"({"query":"crate","limit":50})")).size();
                } else {
                    written[w] = write_rows(mail_dir, w);
                }
            });
        }
        for (auto& t : openers)
            t.join();
        for (int w = 0; w < kWriters; w += 2)
            EXPECT_EQ(found[w], 36u) << "round " << round << " search " << w;
        for (int w = 1; w < kWriters; w += 2)
            EXPECT_EQ(written[w], (1u << kRowsEach) - 1) << "round " << round << " writer " << w;
        RawDb db(index);
        const std::string rows = std::to_string(36 + kWriters / 2 * kRowsEach);
        EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail"), rows) << "round " << round;
        EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail_fts"), rows) << "round " << round;
        EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok") << "round " << round;
        if (HasFailure()) return;
    }
}

TEST_F(IndexConcurrency, FirstOpensAndWritesFromProcessesLoseNoRow) {
    for (int round = 0; round < kRounds; ++round) {
        const fs::path mail_dir = dir / std::to_string(round) / "mail";
        // The children wait on a pipe that the parent closes once all exist.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char byte;
                while (::read(go[0], &byte, 1) < 0) {
                }
                ::_exit(static_cast<int>(write_rows(mail_dir, w)));
            }
            children.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);
        std::vector<unsigned> written(kWriters, 0);
        for (int w = 0; w < kWriters; ++w) {
            int status = 0;
            ASSERT_EQ(::waitpid(children[w], &status, 0), children[w]);
            ASSERT_TRUE(WIFEXITED(status)) << "writer " << w << " died";
            written[w] = static_cast<unsigned>(WEXITSTATUS(status));
        }
        expect_rows_kept(mail_dir, written, round);
        if (HasFailure()) return;
    }
}

TEST_F(IndexConcurrency, ARowWriteWaitsOutAWriteLockHeldElsewhere) {
    const fs::path mail_dir = dir / "mail";
    ASSERT_TRUE(search::index_row(mail_dir, writer_row(0, 0)).has_value());
    RawDb holder(orvane_store::layout::index_file(mail_dir));
    ASSERT_TRUE(
        holder.exec("BEGIN IMMEDIATE; INSERT INTO mail(mid, direction, ts) "
                    "VALUES('held', 'inbound', 'x');"));
    // The holder lets go a while after the write has begun; the write can
    // only get through once the holder has come to its commit.
    std::atomic<bool> committing{false};
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        committing = true;
        holder.exec("COMMIT;");
    });
    auto count = search::index_row(mail_dir, writer_row(0, 1));
    const bool after_commit = committing;
    release.join();
    ASSERT_TRUE(count.has_value()) << count.error().display();
    EXPECT_EQ(*count, 1);
    // It got through by waiting for the lock, not around it.
    EXPECT_TRUE(after_commit);
    RawDb db(orvane_store::layout::index_file(mail_dir));
    EXPECT_EQ(db.column("SELECT mid FROM mail ORDER BY mid"),
              (std::vector<std::string>{"held", "w0-0", "w0-1"}));
}

// Restores the process umask at the end of a test.
class Umask {
  public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST_F(IndexConcurrency, TheIndexAndItsWalAndSharedMemoryFilesArePrivate) {
    const Umask open_umask(0);
    const fs::path mail_dir = dir / "mail";
    const fs::path db_path = orvane_store::layout::index_file(mail_dir);
    ASSERT_TRUE(search::index_row(mail_dir, writer_row(0, 0)).has_value());
    EXPECT_EQ(mode_of(db_path), 0600u);
    {
        // The write-ahead files live while a connection is open.
        RawDb reader(db_path);
        ASSERT_TRUE(search::index_row(mail_dir, writer_row(0, 1)).has_value());
        EXPECT_EQ(reader.one("SELECT COUNT(*) FROM mail"), "2");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path file = db_path.string() + suffix;
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_EQ(mode_of(file), 0600u) << file;
        }
    }
    // A file an earlier build left open to others is made private on open.
    ASSERT_EQ(::chmod(db_path.c_str(), 0644), 0);
    ASSERT_TRUE(search::open_index(mail_dir).has_value());
    EXPECT_EQ(mode_of(db_path), 0600u);
}

TEST_F(IndexConcurrency, ACurrentIndexOpensWhileAnotherConnectionWrites) {
    const fs::path mail_dir = dir / "mail";
    ASSERT_TRUE(search::index_row(mail_dir, writer_row(0, 0)).has_value());
    RawDb holder(orvane_store::layout::index_file(mail_dir));
    ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE;"));
    // Held past the busy time-out: an open that wanted the lock would fail.
    EXPECT_TRUE(search::open_index(mail_dir).has_value());
    holder.exec("ROLLBACK;");
}

}  // namespace
}  // namespace store_test
