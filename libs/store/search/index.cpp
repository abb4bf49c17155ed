// The mail index file: opening (with its schema migration) and the row writer.

#include <array>
#include <cstring>
#include <utility>

#include "base/json.hpp"
#include "base/text.hpp"
#include "ident/message_id.hpp"
#include "store/layout.hpp"
#include "store/private_write.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"
#include "store/snapshot.hpp"

namespace orvane_store::search {

namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kDropOldTables =
    "DROP TABLE IF EXISTS mail; DROP TABLE IF EXISTS mail_fts;\n"
    "DROP TABLE IF EXISTS emails; DROP TABLE IF EXISTS emails_fts;";

constexpr const char* kCreateMail =
    "CREATE TABLE IF NOT EXISTS mail(\n"
    "mid TEXT PRIMARY KEY,\n"
    "direction TEXT NOT NULL,\n"
    "ts TEXT NOT NULL,\n"
    "subject TEXT NOT NULL DEFAULT '',\n"
    "from_addr TEXT NOT NULL DEFAULT '',\n"
    "to_json TEXT NOT NULL DEFAULT '',\n"
    "body TEXT NOT NULL DEFAULT '',\n"
    "att_text TEXT NOT NULL DEFAULT '',\n"
    "thread_id TEXT NOT NULL DEFAULT ''\n"
    ");";

// Newest-first listings walk this index instead of sorting the whole table.
// It also holds the columns the scope and sender filters read, so a walk
// tests each row on the index alone and reads only the rows it returns from
// the table. It replaces an index on ts alone that earlier files carry.
constexpr const char* kCreateTsIndex =
    "CREATE INDEX IF NOT EXISTS mail_by_ts ON mail(ts, direction, from_addr);\n"
    "DROP INDEX IF EXISTS mail_ts;";

constexpr const char* kCreateFtsTrigram =
    "CREATE VIRTUAL TABLE IF NOT EXISTS mail_fts USING fts5(\n"
    "mid UNINDEXED, subject, body, att_text, tokenize='trigram'\n"
    ");";

constexpr const char* kHasFts = "SELECT 1 FROM sqlite_master WHERE name = 'mail_fts'";
constexpr const char* kFtsAutomerge =
    "INSERT INTO mail_fts(mail_fts, rank) VALUES('automerge', 16);";

constexpr const char* kCreateFtsDefault =
    "DROP TABLE IF EXISTS mail_fts;\n"
    "CREATE VIRTUAL TABLE mail_fts USING fts5(mid UNINDEXED, subject, body, att_text);";

// Unicode lower-casing for the LIKE filters, so that "Été" finds "ÉTÉ" as the
// keywords' own lower-casing does. Every row of a filtered scan passes
// through it, so ASCII text, which maps the same under the root mapping, is
// lowered in one pass without ICU, and its result is handed over as a copy
// into the register SQLite reuses from row to row (handing back the argument
// value itself would allocate at every row). Any other byte takes the full
// mapping, so "K" (KELVIN SIGN) still lowers to "k".
void unicode_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* text = sqlite3_value_text(argv[0]);
    if (text == nullptr) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    const auto* chars = reinterpret_cast<const char*>(text);
    // Eight bytes at a time: any top bit set means not ASCII; for a byte
    // below 0x80, adding 0x3F sets its top bit from 'A' on and adding 0x25
    // from the byte after 'Z' on, without a carry into the next byte.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t bits = 0, capitals = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, chars + i, 8);
        bits |= w;
        capitals |= (w + 0x3F * kOnes) & ~(w + 0x25 * kOnes);
    }
    for (; i < size; ++i) {
        bits |= text[i];
        capitals |= (text[i] >= 'A' && text[i] <= 'Z') ? 0x80 : 0;
    }
    bits &= 0x80 * kOnes;
    capitals &= 0x80 * kOnes;
    if (bits == 0 && capitals == 0) {
        sqlite3_result_text64(ctx, chars, size, SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    if (bits == 0) {
        constexpr size_t kShort = 256;
        char buffer[kShort];
        std::string long_text;
        char* out = buffer;
        if (size > kShort) {
            long_text.resize(size);
            out = long_text.data();
        }
        for (size_t k = 0; k < size; ++k)
            out[k] = (chars[k] >= 'A' && chars[k] <= 'Z')
                         ? static_cast<char>(chars[k] + ('a' - 'A'))
                         : chars[k];
        sqlite3_result_text64(ctx, out, size, SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    const std::string out = orvane_base::to_lower(std::string_view(chars, size));
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Frames the write-ahead log may hold before a commit moves them into the
// database. Each open reads the log back (the last close leaves it), so it is
// kept short; moving it syncs both files, so it is not moved at every commit.
constexpr int kLogFrames = 256;

// A sync of the log at every commit, whatever the library's default: a row
// is on disk when its call returns. (Mapping the file was tried and lost:
// each call maps its pages again and unmaps them at close, which costs more
// than copying the few pages a query reads.)
// A page cache of 512 KiB, not SQLite's 2 MB: a connection lives for one
// call, so a larger cache only lets one merge or scan of a big index hold
// more pages at once, and the allocator of each thread that made such a call
// keeps that peak for good (the index is written and searched from several).
// It holds a call's interior pages with room to spare; a write that dirties
// more spills to the log before its commit.
constexpr const char* kConnectionPragmas = "PRAGMA synchronous = FULL; PRAGMA cache_size = -512;";

// Replaces SQLite's auto-checkpoint, which leaves the log's length in place:
// the next open finds every frame still valid and reads them all again, so
// the log would only grow. Truncating it instead leaves the next open nothing
// to read. It never waits: a checkpoint that finds a reader still on the log
// or another writer gives up at once and a later commit tries again, so no
// write waits behind searches for it. The commit has succeeded either way.
int checkpoint_when_long(void*, sqlite3* db, const char* schema, int frames) {
    if (frames >= kLogFrames) {
        sqlite3_busy_timeout(db, 0);
        (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
    }
    return SQLITE_OK;
}

// Rolls back unless committed, so a failed write leaves nothing behind.
class Transaction {
  public:
    explicit Transaction(sqlite::Connection& db) : db_(db) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (open_) (void)db_.exec("ROLLBACK;");
    }
    // Immediate: the write lock is taken here, where the busy time-out
    // applies. A deferred transaction that has read and then must write is
    // refused at once while another connection writes, whatever the time-out.
    sqlite::Result<void> begin() {
        auto r = db_.exec("BEGIN IMMEDIATE;");
        open_ = r.has_value();
        return r;
    }
    sqlite::Result<void> commit() {
        auto r = db_.exec("COMMIT;");
        if (r) open_ = false;
        return r;
    }

  private:
    sqlite::Connection& db_;
    bool open_ = false;
};

// The version mark; an unreadable one must not count as 0, which would drop
// every row.
sqlite::Result<int64_t> read_version(sqlite::Connection& db) {
    auto version = db.query_int("PRAGMA user_version", {});
    if (!version) return std::unexpected(version.error());
    return version->value_or(0);
}

struct Present {
    int64_t version = 0;
    bool mail = false;
    bool fts = false;
    bool ts_index = false;
};

// The version mark and which of our objects the file holds, in one read.
sqlite::Result<Present> present_objects(sqlite::Connection& db) {
    auto stmt = db.prepare(
        "SELECT user_version, "
        "EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'mail'), "
        "EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'mail_fts'), "
        "EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'mail_by_ts') "
        "FROM pragma_user_version");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(sqlite::Failure{SQLITE_ERROR, "no version mark"});
    return Present{stmt->column_int64(0), stmt->column_int64(1) != 0, stmt->column_int64(2) != 0,
                   stmt->column_int64(3) != 0};
}

std::expected<void, StoreError> refuse_unknown(int64_t found, const std::filesystem::path& path) {
    if (found >= 0 && found <= kIndexVersion) return {};
    // A newer module's file (or no file of ours): refuse rather than drop.
    return std::unexpected(StoreError::sqlite(path, "index version " + std::to_string(found) +
                                                        " is not one this module reads (" +
                                                        std::to_string(kIndexVersion) + ")"));
}

// The drop, the creates and the version mark, inside the caller's write
// transaction.
std::expected<void, StoreError> build_schema(sqlite::Connection& db,
                                             const std::filesystem::path& path, int64_t found) {
    auto fail = [&](const sqlite::Failure& f) {
        return std::unexpected(StoreError::sqlite(path, f.text));
    };
    if (found != kIndexVersion) {
        if (auto dropped = db.exec(kDropOldTables); !dropped) return fail(dropped.error());
    }
    if (auto made = db.exec(kCreateMail); !made) return fail(made.error());
    // Only speeds up listings; a file we may not change still answers.
    (void)db.exec(kCreateTsIndex);
    auto existing = db.query_int(kHasFts, {});
    if (!existing) return fail(existing.error());
    // In a savepoint of its own: a refused create leaves mail_fts half known
    // to the connection until it is rolled back, and the fallback's drop
    // would then call the refused tokenizer again.
    if (auto mark = db.exec("SAVEPOINT trigram;"); !mark) return fail(mark.error());
    if (auto fts = db.exec(kCreateFtsTrigram); !fts) {
        (void)db.exec("ROLLBACK TO trigram;");
        (void)db.exec("RELEASE trigram;");
        if (!is_tokenizer_refusal(fts.error())) return fail(fts.error());
        if (auto fallback = db.exec(kCreateFtsDefault); !fallback) return fail(fallback.error());
    } else if (auto released = db.exec("RELEASE trigram;"); !released) {
        return fail(released.error());
    }
    if (!existing->has_value()) {
        // Every row is its own transaction and adds one small segment. Merging
        // sixteen at a time instead of four rewrites each entry about half as
        // often, which keeps a write at a hundred thousand mails close to one
        // at the first thousand. Only a table made here is tuned.
        if (auto tuned = db.exec(kFtsAutomerge); !tuned) return fail(tuned.error());
    }
    if (found != kIndexVersion) {
        const std::string set_version =
            "PRAGMA user_version = " + std::to_string(kIndexVersion) + ";";
        if (auto set = db.exec(set_version); !set) return fail(set.error());
    }
    return {};
}

std::expected<void, StoreError> prepare_schema(sqlite::Connection& db,
                                               const std::filesystem::path& path) {
    auto fail = [&](const sqlite::Failure& f) {
        return std::unexpected(StoreError::sqlite(path, f.text));
    };

    // A failed switch leaves the rollback journal in use; the index still works.
    (void)db.exec("PRAGMA journal_mode = WAL;");

    // A current file is opened by reading alone, so that searches and writers
    // side by side never queue for the write lock just to open.
    auto present = present_objects(db);
    if (!present) return fail(present.error());
    if (auto known = refuse_unknown(present->version, path); !known) return known;
    if (present->version == kIndexVersion && present->mail && present->fts) {
        if (!present->ts_index) (void)db.exec(kCreateTsIndex);
        return {};
    }

    // Everything else is one write transaction that reads the version again:
    // of two first opens, the second waits for the first, then finds its
    // finished schema and drops nothing the first has written since.
    Transaction txn(db);
    if (auto begun = txn.begin(); !begun) return fail(begun.error());
    auto found = read_version(db);
    if (!found) return fail(found.error());
    if (auto known = refuse_unknown(*found, path); !known) return known;
    if (auto built = build_schema(db, path, *found); !built) return built;
    if (auto committed = txn.commit(); !committed) return fail(committed.error());
    return {};
}

// Removes the full-text entry of `mid` without reading the whole table. This
// writer stores each entry under the rowid of its mail row; when the entry
// there is that mid's, it is the only one (every writer keeps one entry per
// mail row). Entries another writer placed elsewhere are found by the scan.
sqlite::Result<void> delete_fts_entry(sqlite::Connection& db, const std::string& mid,
                                      std::optional<int64_t> mail_rowid) {
    // A mid without a mail row has no entry either.
    if (!mail_rowid) return {};
    auto at_rowid = db.query_text("SELECT mid FROM mail_fts WHERE rowid = ?1", {*mail_rowid});
    if (!at_rowid) return std::unexpected(at_rowid.error());
    if (*at_rowid == mid) return db.run("DELETE FROM mail_fts WHERE rowid = ?1", {*mail_rowid});
    return db.run("DELETE FROM mail_fts WHERE mid = ?1", {mid});
}

sqlite::Result<void> insert_fts_entry(sqlite::Connection& db, const IndexRow& row,
                                      int64_t mail_rowid) {
    auto taken = db.query_int("SELECT 1 FROM mail_fts WHERE rowid = ?1", {mail_rowid});
    if (!taken) return std::unexpected(taken.error());
    if (taken->has_value()) {
        // Another writer's entry holds that rowid: store this one unaligned.
        return db.run("INSERT INTO mail_fts(mid, subject, body, att_text) VALUES(?1, ?2, ?3, ?4)",
                      {row.mid, row.subject, row.body, row.att_text});
    }
    return db.run(
        "INSERT INTO mail_fts(rowid, mid, subject, body, att_text) "
        "VALUES(?5, ?1, ?2, ?3, ?4)",
        {row.mid, row.subject, row.body, row.att_text, mail_rowid});
}

constexpr const char* kUpsert =
    "INSERT INTO mail(mid, direction, ts, subject, from_addr, to_json, body, att_text, thread_id)\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
    "ON CONFLICT(mid) DO UPDATE SET direction=excluded.direction, ts=excluded.ts,\n"
    "subject=excluded.subject, from_addr=excluded.from_addr, to_json=excluded.to_json,\n"
    "body=excluded.body, att_text=excluded.att_text, thread_id=excluded.thread_id";

// An inbound mail that carries the id of a mail sent from here (a list's
// echo of it, a mail to oneself) leaves the sent mail its row, whichever
// comes first: a search for the sent text, or in the sent mail, must find
// it, and the inbound copy keeps its own snapshot. The row of the sent mail
// replaces an inbound one as any row does.
bool keeps_sent_row(std::string_view stored_direction, const IndexRow& row) {
    return stored_direction == direction_name(Direction::Outbound) &&
           row.direction == direction_name(Direction::Inbound);
}

// Writes the row inside the caller's transaction.
sqlite::Result<void> put_row(sqlite::Connection& db, const IndexRow& row) {
    std::optional<int64_t> old_rowid;
    {
        auto stmt = db.prepare("SELECT rowid, direction FROM mail WHERE mid = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto bound = stmt->bind(1, row.mid); !bound) return bound;
        auto found = stmt->step();
        if (!found) return std::unexpected(found.error());
        if (*found) {
            if (keeps_sent_row(stmt->column_text(1), row)) return {};
            old_rowid = stmt->column_int64(0);
        }
    }
    if (auto deleted = delete_fts_entry(db, row.mid, old_rowid); !deleted) return deleted;
    if (auto upserted = db.run(kUpsert, {row.mid, row.direction, row.ts, row.subject, row.from_addr,
                                         row.to_json, row.body, row.att_text, row.thread_id});
        !upserted) {
        return upserted;
    }
    auto rowid = db.query_int("SELECT rowid FROM mail WHERE mid = ?1", {row.mid});
    if (!rowid) return std::unexpected(rowid.error());
    if (!rowid->has_value()) return std::unexpected(sqlite::Failure{SQLITE_ERROR, "row vanished"});
    return insert_fts_entry(db, row, **rowid);
}

sqlite::Result<void> write_row(sqlite::Connection& db, const IndexRow& row) {
    Transaction txn(db);
    if (auto begun = txn.begin(); !begun) return begun;
    if (auto put = put_row(db, row); !put) return put;
    return txn.commit();
}

sqlite::Result<bool> holds_mail(sqlite::Connection& db) {
    auto any = db.query_int("SELECT EXISTS(SELECT 1 FROM mail)", {});
    if (!any) return std::unexpected(any.error());
    return any->value_or(0) != 0;
}

// How long an opener that finds the index empty waits for the lock of a
// fill another connection runs: a fill writes every row in one transaction,
// about 0.7 ms a mail (bench/run-refill), far past the busy time-out.
constexpr int kFillWaitMs = 300'000;

// An index that holds no mail while snapshots of mail stand has lost its
// rows: a file cut to nothing opens as a new database, and a file of an old
// version drops them. Left so, the first row written next would make the
// index look whole and hide every earlier mail from the search for good, so
// the rows are made again from the snapshots, as the snapshot scan reads
// them, before the index answers or takes a row. One transaction: another
// opener waits, then finds the rows; an interrupted fill leaves the index
// empty, to be filled at the next open. On an index that holds mail this
// costs one read of the table's first page.
sqlite::Result<void> refill(sqlite::Connection& db, const std::filesystem::path& mail_dir) {
    auto holds = holds_mail(db);
    if (!holds) return std::unexpected(holds.error());
    if (*holds || !any_snapshot(mail_dir)) return {};
    Transaction txn(db);
    // A writer that gave up here would leave its row unwritten and, had the
    // fill not come to its snapshot, its mail out of the index for good.
    db.busy_timeout(kFillWaitMs);
    auto begun = txn.begin();
    db.busy_timeout(kBusyTimeoutMs);
    if (!begun) return begun;
    holds = holds_mail(db);
    if (!holds) return std::unexpected(holds.error());
    if (*holds) return txn.commit();
    sqlite::Result<void> put;
    each_snapshot_row(mail_dir, [&](const Row& row) {
        put = put_row(db, row);
        return put.has_value();
    });
    if (!put) return put;
    return txn.commit();
}

}  // namespace

// The trigram batch fails for many reasons; only a refused tokenizer may lead
// to the fallback, which drops mail_fts. A busy, read-only or damaged file
// reports another code and must keep its rows.
bool is_tokenizer_refusal(const sqlite::Failure& failure) {
    return failure.code == SQLITE_ERROR && failure.text.find("tokenize") != std::string::npos;
}

std::expected<sqlite::Connection, StoreError> open_index(const std::filesystem::path& mail_dir) {
    const auto path = layout::index_file(mail_dir);
    if (auto dirs = create_private_dirs(layout::index_dir(mail_dir)); !dirs) {
        return std::unexpected(dirs.error());
    }
    // SQLite would create the file 0644, and gives its WAL and shared-memory
    // files the mode of the database file: made 0600 first, all three hold
    // mail privately. What is no regular file (a FIFO would hang SQLite's
    // first read) fails the open here.
    if (auto file = ensure_private_file(path); !file) return std::unexpected(file.error());
    auto db = sqlite::Connection::open(path.native());
    if (!db) return std::unexpected(StoreError::sqlite(path, db.error().text));
    db->busy_timeout(kBusyTimeoutMs);
    // The last connection to close would copy the write-ahead log into the
    // database and sync both files, on every call. The log is already synced
    // at each commit and is read back by the next open, so leaving it in place
    // loses nothing; a commit moves it into the database once it has grown.
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_hook(db->handle(), checkpoint_when_long, nullptr);
    if (auto set = db->exec(kConnectionPragmas); !set) {
        return std::unexpected(StoreError::sqlite(path, set.error().text));
    }
    if (sqlite3_create_function(db->handle(), "unicode_lower", 1,
                                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                unicode_lower, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(StoreError::sqlite(path, sqlite3_errmsg(db->handle())));
    }
    if (auto schema = prepare_schema(*db, path); !schema) return std::unexpected(schema.error());
    if (auto filled = refill(*db, mail_dir); !filled) {
        return std::unexpected(StoreError::sqlite(path, filled.error().text));
    }
    return std::move(*db);
}

std::expected<int64_t, StoreError> index_row(const std::filesystem::path& mail_dir,
                                             const IndexRow& given) {
    // An id is one whatever angle brackets it keeps, as the records hold it.
    IndexRow row = given;
    row.mid = std::string(orvane_ident::message_id::unwrapped(given.mid));
    auto db = open_index(mail_dir);
    if (!db) return std::unexpected(db.error());
    const auto path = layout::index_file(mail_dir);
    if (auto written = write_row(*db, row); !written) {
        return std::unexpected(StoreError::sqlite(path, written.error().text));
    }
    auto count = db->query_int("SELECT COUNT(*) FROM mail WHERE mid = ?1", {row.mid});
    if (!count) return std::unexpected(StoreError::sqlite(path, count.error().text));
    return count->value_or(0);
}

std::expected<int64_t, StoreError> index_row_json(const std::filesystem::path& mail_dir,
                                                  std::string_view row_json) {
    auto row = read_index_row(row_json);
    if (!row)
        return std::unexpected(StoreError::corrupt(layout::index_file(mail_dir), row.error()));
    return index_row(mail_dir, *row);
}

}  // namespace orvane_store::search
