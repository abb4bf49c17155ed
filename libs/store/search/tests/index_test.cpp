// The mail index file: opening, migration, the tokenizer fallback and the
// row writer with its JSON face.

#include <sqlite3.h>

#include "fixture.hpp"

namespace store_test {
namespace {

using Kind = orvane_store::StoreError::Kind;

// Gives each test a mail directory below its own temporary one. The helpers go through the
// module's own writer, while checks mostly use a second raw connection, so they see what reached
// the file and not what a handle remembers.
class SearchIndex : public TempDir {
  protected:
    fs::path mail_dir() const { return dir / "mail"; }
    fs::path db_path() const { return orvane_store::layout::index_file(mail_dir()); }
    search::IndexRow row(std::string mid, std::string body) {
        search::IndexRow r;
        // The parameter is moved from here, so the subject below is built from r.mid. Fields not
        // set here keep the defaults of IndexRow.
        r.mid = std::move(mid);
        r.direction = "inbound";
        r.ts = "2024-05-01T10:00:00";
        r.subject = "subject of " + r.mid;
        r.body = std::move(body);
        return r;
    }
    void write(const search::IndexRow& r) {
        // A failed ASSERT leaves this helper alone, not the test that called it, so a test goes on
        // after a failed write and reports further failures.
        auto n = search::index_row(mail_dir(), r);
        ASSERT_TRUE(n.has_value()) << n.error().display();
        EXPECT_EQ(*n, 1);
    }
};

TEST_F(SearchIndex, OpeningANewDirectoryCreatesThePrivateIndexAtVersionTwo) {
    // The returned handle is a temporary that closes at the end of this statement. What is read
    // below is therefore the state kept in the file: both user_version and the WAL journal mode
    // outlast the connection that set them.
    ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    EXPECT_EQ(db_path(), mail_dir() / ".search" / "index.db");
    EXPECT_EQ(mode_of(mail_dir() / ".search"), 0700u);
    RawDb db(db_path());
    EXPECT_EQ(db.one("PRAGMA user_version"), "2");
    EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail"), "0");
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail_fts"), "0");
    EXPECT_NE(db.one("SELECT sql FROM sqlite_master WHERE name = 'mail_fts'").find("trigram"),
              std::string::npos);
    // FTS5 keeps a row in its config table just for settings given explicitly, so finding one
    // proves that creating the table also set automerge.
    EXPECT_EQ(db.one("SELECT v FROM mail_fts_config WHERE k = 'automerge'"), "16");
}

TEST_F(SearchIndex, AFullTextTableMadeElsewhereKeepsItsMergeSetting) {
    // SQLite creates a missing database file but not its parent directories.
    fs::create_directories(db_path().parent_path());
    {
        RawDb db(db_path());
        // Version 2 makes the file pass as current, so opening it takes the path for an existing
        // table: nothing is migrated and the full-text table is already there.
        ASSERT_TRUE(
            db.exec("CREATE VIRTUAL TABLE mail_fts USING fts5(mid UNINDEXED, subject, body, "
                    "att_text, tokenize='trigram'); PRAGMA user_version = 2;"));
    }
    ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    RawDb db(db_path());
    // No row for the setting means the open left it alone. It is applied when the module creates
    // the table, not at each open.
    EXPECT_EQ(db.one("SELECT v FROM mail_fts_config WHERE k = 'automerge'"), "<none>");
}

TEST_F(SearchIndex, AVersionOneFileIsEmptiedAndRebuilt) {
    fs::create_directories(db_path().parent_path());
    {
        RawDb db(db_path());
        // The old file has a table named mail with other columns. Creating tables only where they
        // are missing would keep that one, so the migration has to drop it first.
        ASSERT_TRUE(
            db.exec("CREATE TABLE mail(mid TEXT, x TEXT); INSERT INTO mail VALUES('a','b');"
                    "CREATE TABLE emails(id); INSERT INTO emails VALUES(1);"
                    "CREATE VIRTUAL TABLE emails_fts USING fts5(t);"
                    "PRAGMA user_version = 1;"));
    }
    ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    RawDb db(db_path());
    EXPECT_EQ(db.one("PRAGMA user_version"), "2");
    // In LIKE the underscore matches one character, so the pattern hides mail_fts_data and the
    // other shadow tables but not mail_fts itself. Leftover shadow tables of emails_fts are not
    // hidden and would fail the comparison.
    EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                        "'mail_fts_%' ORDER BY name"),
              (std::vector<std::string>{"mail", "mail_fts"}));
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail"), "0");
    // Nine columns, one for each element of an IndexRow; the old mail table had two.
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM pragma_table_info('mail')"), "9");
}

TEST_F(SearchIndex, AFileOfANewerOrUnknownVersionIsRefusedAndKept) {
    for (const char* version : {"3", "-1"}) {
        // The first round leaves a file at version 3, which the write below would be refused on,
        // so each round starts from an empty directory.
        fs::remove_all(mail_dir());
        write(row("kept", "body"));
        {
            RawDb db(db_path());
            ASSERT_TRUE(db.exec(std::string("PRAGMA user_version = ") + version));
        }
        auto opened = search::open_index(mail_dir());
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), Kind::Sqlite);
        EXPECT_EQ(opened.error().display(), db_path().string() + ": index version " + version +
                                                " is not one this module reads (2)");
        // The module refuses the file, so its content is checked through a raw connection: neither
        // the row nor the version number may have changed.
        RawDb db(db_path());
        EXPECT_EQ(db.one("SELECT mid FROM mail"), "kept");
        EXPECT_EQ(db.one("PRAGMA user_version"), version);
    }
}

TEST_F(SearchIndex, AFileThatIsNoDatabaseFailsTheOpenAndIsLeftAlone) {
    // The content must not be empty, because SQLite takes an empty file for a new database and the
    // open would succeed.
    const std::string junk(8192, 'x');
    spit(db_path(), junk);
    auto opened = search::open_index(mail_dir());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), Kind::Sqlite);
    EXPECT_EQ(opened.error().display(), db_path().string() + ": file is not a database");
    EXPECT_EQ(slurp(db_path()), junk);
}

TEST_F(SearchIndex, AnUncreatableIndexDirectoryIsAnIoFailure) {
    // A plain file holds the name the index directory needs, so the failure comes before SQLite is
    // involved and is reported as Io rather than Sqlite.
    spit(mail_dir() / ".search", "a file");
    auto opened = search::open_index(mail_dir());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), Kind::Io);
}

TEST_F(SearchIndex, OnlyARefusedTokenizerLeadsToTheFallback) {
    struct Case {
        int code;
        const char* text;
        bool refusal;
    };
    // The code alone cannot decide: a missing fts5 module gives SQLITE_ERROR just as a refused
    // tokenizer does, so the text counts too. Taking a passing state such as a locked database for
    // a refusal would be costly, since a table made with the fallback tokenizer stays that way.
    const Case cases[] = {
        {SQLITE_ERROR, "no such tokenizer: trigram", true},
        {SQLITE_ERROR, "error in tokenizer constructor", true},
        {SQLITE_ERROR, "parse error in tokenize directive", true},
        {SQLITE_BUSY, "database is locked", false},
        {SQLITE_READONLY, "attempt to write a readonly database", false},
        {SQLITE_CORRUPT, "database disk image is malformed", false},
        {SQLITE_NOTADB, "file is not a database", false},
        {SQLITE_ERROR, "no such module: fts5", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search::is_tokenizer_refusal({c.code, c.text}), c.refusal) << c.text;
    }
}

// Replaces the trigram tokenizer of every new connection by one whose
// constructor fails: an SQLite that refuses trigram.
int refuse_trigram(sqlite3* db, const char**, const void*) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // The entry point reports success even when FTS5 cannot be reached, because an error from an
    // automatic extension would make opening the connection itself fail.
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return SQLITE_OK;
    // FTS5 hands out its API through SQL: the function fts5() writes the pointer into the address
    // bound here. The type string must match exactly, otherwise the pointer stays null and the
    // check after the step returns early.
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (api == nullptr) return SQLITE_OK;
    // A failing constructor is what makes CREATE VIRTUAL TABLE fail, with the text "error in
    // tokenizer constructor" that the test above lists as a refusal.
    static fts5_tokenizer refusing = {
        [](void*, const char**, int, Fts5Tokenizer**) { return SQLITE_ERROR; },
        [](Fts5Tokenizer*) {},
        [](Fts5Tokenizer*, void*, int, const char*, int,
           int (*)(void*, int, const char*, int, int, int)) { return SQLITE_ERROR; },
    };
    // Tokenizers belong to one connection, which is why this has to run for every new one.
    api->xCreateTokenizer(api, "trigram", nullptr, &refusing, nullptr);
    return SQLITE_OK;
}

struct RefusedTrigram {
    // The registration holds for the whole process and acts on connections opened while it is in
    // force. SQLite declares the parameter as a function without arguments and calls it with the
    // real signature, hence the cast.
    RefusedTrigram() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&refuse_trigram)); }
    ~RefusedTrigram() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&refuse_trigram));
    }
    // A copy's destructor would cancel the registration while the other object still relied on it.
    RefusedTrigram(const RefusedTrigram&) = delete;
    RefusedTrigram& operator=(const RefusedTrigram&) = delete;
};

TEST_F(SearchIndex, ARefusedTrigramTokenizerGivesTheDefaultOneForGood) {
    {
        // Declared first, so it outlives the raw connection below and covers every open in this
        // block, including those made by the write and the search.
        RefusedTrigram refused;
        write(row("fallback", "the striped zebra"));
        RawDb db(db_path());
        // The exact text shows that the fallback leaves out the tokenize clause altogether instead
        // of naming another tokenizer.
        EXPECT_EQ(db.one("SELECT sql FROM sqlite_master WHERE name = 'mail_fts'"),
                  "CREATE VIRTUAL TABLE mail_fts USING fts5(mid UNINDEXED, subject, body, "
                  "att_text)");
        // Whole tokens only with the default tokenizer.
        EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"zebra"})")),
                  (std::vector<std::string>{"fallback"}));
    }
    // Trigram is back: the existing table stays, with its rows.
    ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    RawDb db(db_path());
    EXPECT_EQ(db.one("SELECT sql FROM sqlite_master WHERE name = 'mail_fts'").find("trigram"),
              std::string::npos);
    EXPECT_EQ(db.one("SELECT mid FROM mail_fts"), "fallback");
}

TEST_F(SearchIndex, AnExistingTrigramTableIsNeverDroppedByTheFallback) {
    write(row("kept", "body text"));
    {
        RefusedTrigram refused;
        // The open has to succeed although trigram cannot be constructed here: the fallback is for
        // creating a missing table, not for replacing one that holds rows.
        ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    }
    RawDb db(db_path());
    EXPECT_NE(db.one("SELECT sql FROM sqlite_master WHERE name = 'mail_fts'").find("trigram"),
              std::string::npos);
    EXPECT_EQ(db.one("SELECT mid FROM mail_fts"), "kept");
}

TEST_F(SearchIndex, WritingTheSameMidTwiceKeepsOneRowAndOneFullTextEntry) {
    write(row("same", "first text"));
    // The two extra fields show that the second write replaces the whole row and not just its
    // body.
    search::IndexRow second = row("same", "second text");
    second.from_addr = "x@y";
    second.thread_id = "t";
    write(second);
    write(row("", "an empty mid is a row like any other"));
    RawDb db(db_path());
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail WHERE mid = 'same'"), "1");
    EXPECT_EQ(
        db.one("SELECT body || '|' || from_addr || '|' || thread_id FROM mail WHERE mid = 'same'"),
        "second text|x@y|t");
    // All entries of the mid are collected, so a stale "first text" would show up as a second
    // element.
    EXPECT_EQ(db.column("SELECT body FROM mail_fts WHERE mid = 'same'"),
              (std::vector<std::string>{"second text"}));
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail WHERE mid = ''"), "1");
}

// A list's echo of a sent mail, or a mail sent to oneself, arrives with the
// sent mail's id: the index keeps the sent mail's row whichever comes first.
TEST_F(SearchIndex, AnInboundRowLeavesTheSentMailsRowInEitherOrder) {
    // Only outbound followed by inbound keeps the first row. With equal directions the later write
    // wins, as for any repeated mid.
    const struct {
        std::string first, second, kept;
    } cases[] = {
        {"outbound", "inbound", "outbound"},
        {"inbound", "outbound", "outbound"},
        {"inbound", "inbound", "inbound"},
        {"outbound", "outbound", "outbound"},
    };
    for (const auto& c : cases) {
        fs::remove_all(mail_dir());
        search::IndexRow first = row("same@x", c.first + " text first");
        first.direction = c.first;
        search::IndexRow second = row("same@x", c.second + " text second");
        second.direction = c.second;
        write(first);
        // write() expects a count of 1 here too, so a row that gives way to the sent mail's still
        // counts as handled.
        write(second);
        // The text tells which write survived: outbound then inbound gives "outbound text first",
        // inbound then outbound gives "outbound text second", and two of the same direction end in
        // "second".
        const std::string want =
            c.kept + " text " + (c.kept == c.first && c.kept != c.second ? "first" : "second");
        RawDb db(db_path());
        EXPECT_EQ(db.one("SELECT direction || '|' || body FROM mail"), c.kept + "|" + want)
            << c.first << " then " << c.second;
        EXPECT_EQ(db.column("SELECT body FROM mail_fts"), std::vector<std::string>{want})
            << c.first << " then " << c.second;
        // The raw string pieces join to {"query":"text","scope":"outbound"} when the outbound row
        // is kept. Searching within that scope checks that the full-text entry and the row's
        // direction agree.
        const Json found = reply(mail_dir(), R"({"query":"text","scope":")" + c.kept + R"("})");
        EXPECT_EQ(mids(found), std::vector<std::string>{"same@x"});
    }
}

// A call leaves the write-ahead log for the next one to read back rather than
// copying it into the database at every close; the log must still be moved
// in now and then, so that it never only grows.
TEST_F(SearchIndex, TheWriteAheadLogStaysShortAcrossCallsAndLosesNoRow) {
    // A fixed seed gives the same texts on every run. It must not be zero, since xorshift never
    // leaves zero.
    uint64_t x = 88172645463325252ull;
    // The state is captured by reference, so each call continues the sequence and no two rows get
    // the same text by design.
    auto text = [&](size_t bytes) {
        std::string out;
        while (out.size() < bytes) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // xorshift: words of every kind
            out += std::to_string(x % 1000003) + " ";
        }
        return out;
    };
    const fs::path wal = db_path().string() + "-wal";
    uintmax_t longest = 0;
    constexpr int kRows = 120;
    for (int i = 0; i < kRows; ++i) {
        write(row("m" + std::to_string(i), text(16 * 1024)));
        std::error_code ec;
        // Measured after every write, because the log shrinks now and then and its final size
        // would hide a peak. A missing log counts as 0.
        longest = std::max(longest, fs::exists(wal) ? fs::file_size(wal, ec) : 0);
    }
    // Left growing, the log would pass 10 MB here.
    EXPECT_LT(longest, 3u << 20);
    {
        RawDb db(db_path());
        EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail"), std::to_string(kRows));
        EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail_fts"), std::to_string(kRows));
        EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
    }

    // A reader on the log keeps it from being moved: writes go on without
    // waiting, and the first commit after the reader's transaction empties it.
    RawDb reader(db_path());
    // BEGIN alone takes no snapshot; the SELECT is what starts the read and pins the log for this
    // connection.
    ASSERT_TRUE(reader.exec("BEGIN; SELECT COUNT(*) FROM mail;"));
    for (int i = 0; i < 30; ++i)
        write(row("r" + std::to_string(i), text(16 * 1024)));
    std::error_code ec;
    // The 30 texts are about 480 KiB, and with their trigram entries they push the log past 1 MiB
    // while the reader holds it.
    EXPECT_GT(fs::file_size(wal, ec), 1u << 20);
    // Still 120: the reader sees its snapshot and none of the 30 rows committed since.
    EXPECT_EQ(reader.one("SELECT COUNT(*) FROM mail"), std::to_string(kRows));
    ASSERT_TRUE(reader.exec("COMMIT;"));
    write(row("after", text(16 * 1024)));
    // Zero bytes means the log was truncated. A checkpoint that merely lets the log be reused
    // would leave the file at its old length.
    EXPECT_EQ(fs::file_size(wal, ec), 0u);
    RawDb db(db_path());
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail"), std::to_string(kRows + 30 + 1));
    EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
}

// A call's connection reads a big index through a small page cache: each
// thread that searches or writes keeps its allocator's peak, so the cache
// must not grow with the index.
TEST_F(SearchIndex, AConnectionsPageCacheStaysSmallOverABigIndex) {
    {
        // Filled through the module's handle in one transaction, and into mail alone, which makes
        // a 4 MB table without the cost of full-text entries. The block closes this connection, so
        // the one measured below starts with an empty cache.
        auto db = search::open_index(mail_dir());
        ASSERT_TRUE(db.has_value()) << db.error().display();
        ASSERT_TRUE(db->exec("BEGIN;").has_value());
        for (int i = 0; i < 2000; ++i) {
            ASSERT_TRUE(db->run("INSERT INTO mail(mid, direction, ts, subject, body) "
                                "VALUES(?1, 'inbound', '2024-05-01T10:00:00', 's', ?2)",
                                {"m" + std::to_string(i), std::string(2000, 'a' + i % 26)})
                            .has_value());
        }
        ASSERT_TRUE(db->exec("COMMIT;").has_value());
    }
    auto db = search::open_index(mail_dir());
    ASSERT_TRUE(db.has_value()) << db.error().display();
    // Every page of the 4 MB table, read in one statement.
    auto hits = db->query_int("SELECT COUNT(*) FROM mail WHERE body LIKE '%z%'", {});
    ASSERT_TRUE(hits.has_value());
    // Row i repeats the letter 'a' + i % 26, so z comes at i = 25, 51, up to 1975, which is 76
    // rows.
    EXPECT_EQ(hits->value_or(-1), 76);
    int used = 0;
    int highest = 0;
    ASSERT_EQ(sqlite3_db_status(db->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0),
              SQLITE_OK);
    // The lower bound shows that the scan really filled the cache; the upper one, 768 KiB, is far
    // below the 4 MB read.
    EXPECT_GT(used, 256 << 10);
    EXPECT_LT(used, 768 << 10);
}

TEST_F(SearchIndex, AnEarlierFileGetsTheListingIndexAndKeepsItsRows) {
    write(row("kept", "still here"));
    {
        RawDb db(db_path());
        // Puts the file into the earlier state, with the old index and without the new one, while
        // its version stays 2. The open must therefore repair indexes without the rebuild that
        // would empty the table.
        ASSERT_TRUE(db.exec("DROP INDEX mail_by_ts; CREATE INDEX mail_ts ON mail(ts);"));
    }
    ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    RawDb db(db_path());
    EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                        "'mail_%' ORDER BY name"),
              (std::vector<std::string>{"mail_by_ts"}));
    EXPECT_EQ(db.one("SELECT body FROM mail WHERE mid = 'kept'"), "still here");
}

TEST_F(SearchIndex, ReplacingAnEntryDoesNotScanTheFullTextTable) {
    write(row("a", "alpha"));
    write(row("b", "beta"));
    // Started after the first two writes, so that their statements do not count.
    StatementLog log;
    write(row("a", "alpha again"));
    EXPECT_TRUE(log.ran("DELETE FROM mail_fts WHERE rowid = ?1"));
    // The mid column is UNINDEXED in the full-text table, so deleting by mid would read every
    // entry, while a rowid is looked up directly.
    EXPECT_FALSE(log.ran("DELETE FROM mail_fts WHERE mid"));
    RawDb db(db_path());
    EXPECT_EQ(db.column("SELECT body FROM mail_fts ORDER BY mid"),
              (std::vector<std::string>{"alpha again", "beta"}));
    // Each entry sits under the rowid of its mail row.
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail e JOIN mail_fts f ON f.rowid = e.rowid AND "
                     "f.mid = e.mid"),
              "2");
}

TEST_F(SearchIndex, EntriesWrittenByAnotherWriterAreReplacedCorrectly) {
    ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    {
        // Another writer: entries under rowids of its own, the one of "x"
        // taking the rowid of the mail row of "y".
        RawDb db(db_path());
        // Mail has x at rowid 1 and y at 2, the full-text table has x at 2 and y at 7. Replacing y
        // by rowid alone would delete the entry of x and leave "old y" behind at 7, so the writer
        // has to notice that the entry at 2 belongs to another mid.
        ASSERT_TRUE(db.exec(
            "INSERT INTO mail(rowid, mid, direction, ts, body) VALUES(1, 'x', 'inbound', "
            "'2024-01-01', 'old x'), (2, 'y', 'inbound', '2024-01-02', 'old y');"
            "INSERT INTO mail_fts(rowid, mid, body) VALUES(2, 'x', 'old x'), (7, 'y', 'old y');"));
    }
    write(row("y", "new y"));
    write(row("x", "new x"));
    write(row("z", "new z"));
    // A second write of y checks that the first one left its entry where an ordinary replacement
    // finds it.
    write(row("y", "newer y"));
    RawDb db(db_path());
    EXPECT_EQ(db.column("SELECT mid || '=' || body FROM mail_fts ORDER BY mid"),
              (std::vector<std::string>{"x=new x", "y=newer y", "z=new z"}));
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"old"})")), std::vector<std::string>{});
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"newer"})")), (std::vector<std::string>{"y"}));
}

TEST_F(SearchIndex, AFailedWriteLeavesNothingOfTheRow) {
    write(row("a", "alpha"));
    {
        // A trigger stands for any statement failing inside the transaction.
        RawDb db(db_path());
        // RAISE(ABORT) undoes the failing statement but leaves the transaction open, so whatever
        // else was done for the row goes away only if the writer rolls back.
        ASSERT_TRUE(
            db.exec("CREATE TRIGGER boom AFTER INSERT ON mail WHEN NEW.mid = 'bad' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    // Called directly, because write() asserts success.
    auto failed = search::index_row(mail_dir(), row("bad", "never"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), Kind::Sqlite);
    EXPECT_EQ(failed.error().display(), db_path().string() + ": refused");
    RawDb db(db_path());
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail"), "1");
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail_fts"), "1");
}

TEST_F(SearchIndex, JsonRowsAcceptBothKeyStylesAndTheArrayForm) {
    // Here dir stands for direction, and the unknown key "other" is ignored rather than refused.
    ASSERT_TRUE(search::index_row_json(mail_dir(), R"({"mid":"c","dir":"inbound","ts":"t",
        "subject":"s","fromAddr":"f","toJson":"[]","body":"b","attText":"a","threadId":"th",
        "other":1})"));
    ASSERT_TRUE(search::index_row_json(mail_dir(), R"({"mid":"s","direction":"inbound","ts":"t",
        "subject":"s","from_addr":"f","to_json":"[]","body":"b","att_text":"a","thread_id":"th"})"));
    ASSERT_TRUE(search::index_row_json(mail_dir(), R"({"mid":"only"})"));
    // Array elements are taken by position: mid, direction, ts. A short array is accepted and the
    // remaining fields stay empty.
    ASSERT_TRUE(search::index_row_json(mail_dir(), R"(["arr","outbound","t2"])"));
    RawDb db(db_path());
    const std::string all =
        "SELECT direction||ts||subject||from_addr||to_json||body||att_text||"
        "thread_id FROM mail WHERE mid = ";
    // The joined columns are inbound, t, s, f, [], b, a and th, so a value that landed in the
    // wrong column would change the string.
    EXPECT_EQ(db.one(all + "'c'"), "inboundtsf[]bath");
    EXPECT_EQ(db.one(all + "'s'"), db.one(all + "'c'"));
    EXPECT_EQ(db.one(all + "'only'"), "");
    EXPECT_EQ(db.one(all + "'arr'"), "outboundt2");
}

TEST_F(SearchIndex, JsonRowsThatAreNoRowFailAsCorruptNamingTheIndex) {
    struct Case {
        const char* json;
        const char* cause;
    };
    // Positions point at the end of the value: {"subject":"s"} is 15 characters long and the array
    // of ten is 42. Both dir and direction fill one field, so giving both is a duplicate.
    const Case cases[] = {
        {R"({"subject":"s"})", "missing field `mid` at line 1, column 15"},
        {R"({"mid":"m","dir":"inbound","direction":"inbound"})", "duplicate field `direction`"},
        {R"({"mid":"m","mid":"n"})", "duplicate field `mid`"},
        {R"({"mid":"m","ts":5})", "invalid type: number, expected a string for `ts`"},
        {R"({"mid":null})", "invalid type: null, expected a string for `mid`"},
        {"[]", "invalid length 0, expected struct IndexRow with 9 elements at line 1, column 2"},
        {"[1]", "invalid type: number, expected a string for element 0"},
        {R"(["1","2","3","4","5","6","7","8","9","10"])",
         "invalid length 10, expected struct IndexRow with 9 elements at line 1, column 42"},
        {"\"m\"", "invalid type: string, expected struct IndexRow at line 1, column 3"},
        {"not json", nullptr},
    };
    for (const auto& c : cases) {
        auto failed = search::index_row_json(mail_dir(), c.json);
        ASSERT_FALSE(failed.has_value()) << c.json;
        EXPECT_EQ(failed.error().kind(), Kind::Corrupt);
        // The error names the index file although the fault lies in the JSON passed in.
        EXPECT_EQ(failed.error().path(), db_path());
        if (c.cause != nullptr) {
            EXPECT_EQ(failed.error().cause(), c.cause) << c.json;
        } else {
            // For text that is not JSON the wording is left open, and just the line number is
            // required.
            EXPECT_NE(failed.error().cause().find("line 1"), std::string::npos);
        }
    }
    // Nothing was opened or written for them.
    EXPECT_FALSE(fs::exists(db_path()));
}

}  // namespace
}  // namespace store_test
