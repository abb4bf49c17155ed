// The sync floor of one recorded delivery: the file writes and syncs the pull
// service makes for a mail with a home, done by a plain loop with no parsing,
// routing or preprocessing. Per mail: the metadata record and the snapshot
// (each a temporary file, fsync, rename, fsync of the directory, as the
// store's private write does), the attachment of every third mail the same
// way, one SQLite insert committed in WAL mode with synchronous FULL, and the
// two ledger lines (inbound and ack), each appended with fdatasync.
// The scratch files have names of their own: the floor owes nothing to the
// store's layout but the count and kind of its writes.
// Usage: delivery_floor WORK_DIR COUNT. Prints one JSON object.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

bool write_synced(const fs::path& target, const std::string& bytes) {
    const fs::path temp = target.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) return false;
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0) return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

bool append_synced(const fs::path& target, const std::string& line) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                    ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const fs::path work = argv[1];
    const int count = std::stoi(argv[2]);
    fs::create_directories(work / "records");
    fs::create_directories(work / "snapshots");
    fs::create_directories(work / "files");

    sqlite3* db = nullptr;
    if (sqlite3_open((work / "rows.db").c_str(), &db) != SQLITE_OK) return 1;
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS mail(mid TEXT PRIMARY KEY, subject TEXT, body TEXT);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO mail VALUES (?1, ?2, ?3)", -1, &insert, nullptr);

    const std::string meta(180, 'm');
    const std::string snapshot(700, 's');
    const std::string attachment(24, 'a');
    const std::string line(90, 'l');
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= count; ++i) {
        const std::string id = "m" + std::to_string(i);
        bool ok = write_synced(work / "records" / (id + ".json"), meta) &&
                  write_synced(work / "snapshots" / ("in-" + id + ".json"), snapshot);
        if (i % 3 == 0) ok = ok && write_synced(work / "files" / (id + ".txt"), attachment);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, "subject", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, snapshot.c_str(), -1, SQLITE_STATIC);
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        ok = ok && append_synced(work / "ledger.log", line + "\n") &&
             append_synced(work / "ledger.log", line + "\n");
        if (!ok) return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    std::printf("{\"deliveries\":%d,\"seconds\":%.3f,\"per_second\":%.1f}\n", count, seconds,
                count / seconds);
    return 0;
}
