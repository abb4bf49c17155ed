// The snapshot scan, and the search answering from it when the index cannot
// be opened or its file is damaged.

#include "fixture.hpp"

namespace store_test {
namespace {

// The temporary directory starts without a mail directory; a test that wants one writes files
// below it. The helpers here call the scan directly, while reply() goes through a whole search
// request, so a test can tell what the scan yields from what the search makes of it.
class SearchScan : public TempDir {
  protected:
    fs::path mail_dir() const { return dir / "mail"; }
    // The defaults ask for a plain listing: no keywords, either direction, at most 50 hits. Note
    // that scan_snapshots takes the words before the options, the other way round from this
    // helper.
    std::vector<search::SearchHit> scan(const search::SearchOptions& options,
                                        std::vector<std::string> words = {}, int64_t limit = 50,
                                        search::Scope scope = {search::Scope::Any}) {
        return search::scan_snapshots(mail_dir(), words, options, scope, limit);
    }
    // Keeps the order of the hits, so comparing its result checks the sorting as well as the
    // selection.
    static std::vector<std::string> mids_of(const std::vector<search::SearchHit>& hits) {
        std::vector<std::string> out;
        for (const auto& h : hits)
            out.push_back(h.mid);
        return out;
    }
};

// An entry that is no object, or has no string under "text", is skipped without leaving a
// separator. An empty string still counts as a piece: "one", "" and "two" joined by one line feed
// give two line feeds in a row, and joined by a blank line give four.
TEST(AttachmentText, OneWalkTwoJoins) {
    const Json payload = Json::parse(
        R"({"attachments_md":[{"text":"one"},{"name":"n"},{"text":5},"x",{"text":""},{"text":"two"}]})");
    // The index row joins by one line feed, the snapshot scan by a blank line.
    EXPECT_EQ(search::attachment_text(payload, search::kRowTwinSeparator), "one\n\ntwo");
    EXPECT_EQ(search::attachment_text(payload, search::kScanTwinSeparator), "one\n\n\n\ntwo");
    // Three payloads without usable attachments: the key is absent, its value is a string, or the
    // payload itself is an array. Each must give empty text rather than throw.
    for (const Json& none : {Json::object(), Json({{"attachments_md", "x"}}), Json::array()}) {
        EXPECT_EQ(search::attachment_text(none, search::kRowTwinSeparator), "") << none.dump();
        EXPECT_EQ(search::attachment_text(none, search::kScanTwinSeparator), "") << none.dump();
    }
}

TEST_F(SearchScan, AMissingMailDirectoryGivesNoHits) {
    EXPECT_TRUE(scan({}).empty());
}

TEST_F(SearchScan, ReadsOnlyMonthDirectoriesAndFinishedSnapshots) {
    spit(mail_dir() / "202401" / "in-abc.json", R"({"subject":"a","ts":"2024-01-03"})");
    spit(mail_dir() / "202401" / "out-xyz.json", R"({"subject":"b","sent_at":"2024-01-04"})");
    spit(mail_dir() / "202401" / "in-in-twice.json", R"({"subject":"c"})");
    spit(mail_dir() / "202401" / "notes.json", R"({"subject":"d"})");
    spit(mail_dir() / "202401" / "in-broken.json", "{not json");
    // A write in progress, or one left behind: not a second copy of abc.
    spit(mail_dir() / "202401" / "in-abc.json.4242.0.tmp", R"({"subject":"a"})");
    // A directory named like a snapshot, one level too deep: the scan must neither read it as a
    // file nor descend into attch.
    spit(mail_dir() / "202401" / "attch" / "in-x.json" / "f", "");
    // These names are not six digits, so they are no months, and the well-formed snapshots in them
    // must stay unseen.
    spit(mail_dir() / "2024-01" / "in-dash.json", "{}");
    spit(mail_dir() / "20241" / "in-five.json", "{}");
    spit(mail_dir() / ".search" / "in-idx.json", "{}");
    spit(mail_dir() / "202402", "a plain file with a month's name");
    const auto hits = scan({});
    // Within a month the order is by file name, descending, and not by ts: out-xyz, in-in-twice,
    // in-abc, although abc is dated two days after twice. The repeated prefix of in-in-twice is
    // stripped whole.
    EXPECT_EQ(mids_of(hits), (std::vector<std::string>{"xyz", "twice", "abc"}));
    EXPECT_EQ(hits[0].direction, "outbound");
    // This snapshot has no ts, so its sent_at is taken.
    EXPECT_EQ(hits[0].ts, "2024-01-04");
    EXPECT_EQ(hits[1].ts, "2024-01-01");  // neither ts nor sent_at: the month's first day
    EXPECT_EQ(hits[2].direction, "inbound");
    EXPECT_EQ(hits[2].ts, "2024-01-03");
    EXPECT_TRUE(hits[2].to.empty());
    EXPECT_EQ(hits[2].matched_in, "");
}

TEST_F(SearchScan, DatesSelectWholeMonthsNewestFirst) {
    // The ts lies far outside the range asked for below, so a hit shows that the month directory
    // decides and the date inside the snapshot does not.
    for (const char* month : {"202402", "202403", "202404", "202405"}) {
        spit(mail_dir() / month / ("in-" + std::string(month) + ".json"), R"({"ts":"1999-01-01"})");
    }
    search::SearchOptions o;
    o.since = "2024-03-15";
    o.until = "2024-04-20";
    // The bounds are cut to their months: 2024-03-15 to 2024-04-20 takes in 202403 and 202404
    // entirely, and leaves out 202402 and 202405.
    EXPECT_EQ(mids_of(scan(o)), (std::vector<std::string>{"202404", "202403"}));
    // The limit keeps the newest month's mail, so it has to be applied in newest-first order.
    EXPECT_EQ(mids_of(scan({}, {}, 1)), (std::vector<std::string>{"202405"}));
}

TEST_F(SearchScan, FiltersByScopeSenderAndKeywords) {
    spit(mail_dir() / "202401" / "in-a.json",
         R"({"subject":"Hello","body":"plain","sender":"Élodie@X.fr","from":"other@y"})");
    spit(mail_dir() / "202401" / "in-b.json", R"({"subject":"Hello","from":"ÉLODIE@x.fr"})");
    spit(mail_dir() / "202401" / "in-c.json", R"({"subject":"Hello"})");
    spit(mail_dir() / "202401" / "out-d.json",
         R"({"subject":"s","body":"b","attachments_md":[{"name":"n","text":"first part"},
            {"name":"m"},"x",{"text":"Second PART"}]})");
    // Valid JSON but no object. It still counts as an inbound mail named after its file, as the
    // listing by scope below expects, unlike in-broken.json above, which does not parse.
    spit(mail_dir() / "202401" / "in-e.json", R"(["an","array"])");

    search::SearchOptions from;
    // Letter case is folded beyond ASCII: "élodie" must find both "Élodie" and "ÉLODIE". Snapshots
    // c, d and e name no sender, so a sender filter drops them.
    from.from = "élodie";
    EXPECT_EQ(mids_of(scan(from)), (std::vector<std::string>{"b", "a"}));
    from.from = "other";  // "sender" wins over "from"
    EXPECT_TRUE(scan(from).empty());

    EXPECT_EQ(mids_of(scan({}, {}, 50, {search::Scope::Outbound})),
              (std::vector<std::string>{"d"}));
    EXPECT_EQ(mids_of(scan({}, {}, 50, {search::Scope::Inbound})),
              (std::vector<std::string>{"e", "c", "b", "a"}));

    // Keywords are plain substrings over subject, body and attachment texts.
    const auto att = scan({}, {"part", "second"});
    ASSERT_EQ(mids_of(att), (std::vector<std::string>{"d"}));
    EXPECT_EQ(att[0].matched_in, "attachment");
    // The attachment texts are joined by a blank line, and the snippet turns each of its two line
    // feeds into a space, hence the two spaces.
    EXPECT_EQ(att[0].snippet, "first part  Second PART");
    // A percent sign is an ordinary character here, not a LIKE wildcard; as a wildcard it would
    // match the mails above.
    EXPECT_EQ(mids_of(scan({}, {"%"})), std::vector<std::string>{});
    // Each keyword must be found, but not in the same field: "hello" is in the subject of a and
    // "plain" in its body. Mails b and c have only the first.
    EXPECT_EQ(mids_of(scan({}, {"hello", "plain"})), (std::vector<std::string>{"a"}));
}

TEST_F(SearchScan, AHitNamesTheIdItsSnapshotNames) {
    // The id the index row of the mail holds: an inbound id as stored, a sent
    // one (stored in header form) bare; the file name only for a snapshot
    // that names none.
    const struct {
        // The file name cannot give the id back: "k+y@gw" is filed as k_y@gw, and the second case
        // carries the tag ~8cf0. So the id inside the snapshot comes first, and an empty or
        // non-string one falls back to the name.
        std::string file, content, mid;
    } cases[] = {
        {"in-k_y@gw.json", R"({"message_id":"k+y@gw","subject":"s"})", "k+y@gw"},
        {"in-x_y~8cf0.json", R"({"message_id":"x_y","subject":"s"})", "x_y"},
        {"out-a1@orvane.local.json", R"({"message_id":"<a1@orvane.local>","subject":"s"})",
         "a1@orvane.local"},
        {"in-unnamed.json", R"({"message_id":"","subject":"s"})", "unnamed"},
        {"in-numbered.json", R"({"message_id":5,"subject":"s"})", "numbered"},
        {"in-old.json", R"({"subject":"s"})", "old"},
    };
    for (const auto& c : cases) {
        // Each case stands alone in the directory, so the single hit can only come from its own
        // file.
        fs::remove_all(mail_dir());
        spit(mail_dir() / "202401" / c.file, c.content);
        EXPECT_EQ(mids_of(scan({})), std::vector<std::string>{c.mid}) << c.file;
    }
}

TEST_F(SearchScan, AStandInOfAMailOnItsWayIsNoHit) {
    spit(mail_dir() / "202401" / "in-a@x.json", R"({"message_id":"a@x"})");
    spit(mail_dir() / "202401" / "in-b@x.json", R"({"message_id":"b@x","subject":"s"})");
    EXPECT_EQ(mids_of(scan({})), std::vector<std::string>{"b@x"});
    EXPECT_TRUE(search::any_snapshot(mail_dir()));
    fs::remove(mail_dir() / "202401" / "in-b@x.json");
    EXPECT_TRUE(scan({}).empty());
    EXPECT_FALSE(search::any_snapshot(mail_dir()));
}

TEST_F(SearchScan, AnIndexThatLostItsRowsIsAnsweredFromTheSnapshots) {
    write_fixture(mail_dir());
    const fs::path index = orvane_store::layout::index_file(mail_dir());
    // Cut to nothing: SQLite opens it as a new, empty database.
    for (const char* leftover : {"-wal", "-shm"})
        fs::remove(index.string() + leftover);
    fs::resize_file(index, 0);
    const Json r = reply(mail_dir(), R"({"query":"mango","scope":"inbound","limit":3})");
    EXPECT_EQ(mids(r), (std::vector<std::string>{"m28@fixture", "m24@fixture", "m16@fixture"}));
    EXPECT_FALSE(r.contains("note"));
    // The exact text also shows that no note is added: finding nothing in existing snapshots is an
    // ordinary empty result.
    EXPECT_EQ(orvane_base::dump_compact(reply(mail_dir(), R"({"query":"nothing"})")),
              R"({"success":true,"count":0,"results":[]})");

    // Without snapshots either, there is nothing here yet.
    fs::remove_all(mail_dir());
    // Removing the mail directory took the index's directory along, so it is made again for the
    // empty file.
    fs::create_directories(index.parent_path());
    spit(index, "");
    EXPECT_EQ(reply(mail_dir(), R"({"query":"mango"})")["note"],
              "no local mail index yet \u2014 snapshots are saved from now on");
}

// Cut to nothing, then written into: the next row must not make the index
// look whole while the earlier mail stands only in its snapshots.
TEST_F(SearchScan, AnIndexThatLostItsRowsIsFilledFromTheSnapshotsBeforeItsNextRow) {
    const fs::path index = orvane_store::layout::index_file(mail_dir());
    // Either a write or a search may be the first to open the emptied index, and the rows must
    // come back both ways.
    for (const bool by_search : {false, true}) {
        SCOPED_TRACE(by_search ? "searched first" : "written first");
        fs::remove_all(mail_dir());
        write_fixture(mail_dir());
        for (const char* leftover : {"-wal", "-shm"})
            fs::remove(index.string() + leftover);
        fs::resize_file(index, 0);
        if (by_search) {
            EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"papaya","limit":1})")),
                      std::vector<std::string>{"m33@fixture"});
        }
        // A mail that came after, its snapshot first as every writer does.
        FixtureMail late{fixture_mails().front().row, "202407"};
        late.row.mid = "late@fixture";
        late.row.ts = "2024-07-01T08:00:00";
        late.row.body = "The late crate holds a mango.";
        spit(snapshot_file(mail_dir(), late), snapshot_json(late.row));
        ASSERT_TRUE(search::index_row(mail_dir(), late.row).has_value());

        // Had the index taken the new row without being filled first, it would no longer be empty
        // and this search would return late@fixture alone.
        const Json r = reply(mail_dir(), R"({"query":"mango","scope":"inbound","limit":3})");
        EXPECT_EQ(mids(r),
                  (std::vector<std::string>{"late@fixture", "m28@fixture", "m24@fixture"}));
        EXPECT_EQ(mids(reply(mail_dir(), R"({"scope":"outbound","limit":2})")),
                  (std::vector<std::string>{"m35@fixture", "m32@fixture"}));
        RawDb db(index);
        // The 36 fixture mails and the late one, counted once although both its snapshot and its
        // row were there to be taken. The full-text table must hold as many rows, or keyword
        // queries would miss mail that listings show.
        EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail"), "37");
        EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail_fts"), "37");
        // Rows as the scan reads the snapshots; the one written, as it was.
        EXPECT_EQ(db.one("SELECT to_json || '|' || thread_id FROM mail WHERE mid = 'm0@fixture'"),
                  "[]|");
        EXPECT_EQ(db.one("SELECT thread_id FROM mail WHERE mid = 'late@fixture'"),
                  late.row.thread_id);
    }
}

// Both snapshots of e1@x name the same mail once the brackets are off, so only one can have the
// row. The sent one wins even though the echo is in the newer month.
TEST_F(SearchScan, AFilledIndexKeepsTheSentMailOfAnEchoAndSkipsWhatIsNoMail) {
    const fs::path index = orvane_store::layout::index_file(mail_dir());
    spit(
        mail_dir() / "202401" / "out-e1@x.json",
        R"({"message_id":"<e1@x>","subject":"sent","body":"the sent text","sent_at":"2024-01-02"})");
    spit(mail_dir() / "202402" / "in-e1@x.json",
         R"({"message_id":"e1@x","subject":"echo","body":"the echo","ts":"2024-02-01"})");
    spit(mail_dir() / "202402" / "in-w@x.json", R"({"message_id":"w@x"})");  // a stand-in
    spit(mail_dir() / "202402" / "in-bad@x.json", "not json");
    ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    RawDb db(index);
    EXPECT_EQ(db.column("SELECT mid || '|' || direction || '|' || body FROM mail"),
              std::vector<std::string>{"e1@x|outbound|the sent text"});

    // An index that holds mail is not filled, even when snapshots are
    // missing from it.
    spit(mail_dir() / "202402" / "in-n@x.json", R"({"message_id":"n@x","subject":"new"})");
    ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM mail"), "1");
}

TEST_F(SearchScan, AnIndexThatCannotBeOpenedIsAnsweredFromTheSnapshots) {
    write_fixture(mail_dir(), false);
    // .search cannot be made, or index.db is no database at all.
    for (const bool corrupt : {false, true}) {
        // Clears whatever stands under this name: in the second round it is the plain file the
        // first round left, which would block the index directory.
        fs::remove_all(mail_dir() / ".search");
        if (corrupt) {
            // Bytes without SQLite's file header, so the database is refused as soon as it is
            // read.
            spit(orvane_store::layout::index_file(mail_dir()), std::string(4096, 'z'));
        } else {
            spit(mail_dir() / ".search", "a file");
        }
        const Json r = reply(mail_dir(), R"({"query":"mango","scope":"inbound","limit":3})");
        EXPECT_EQ(mids(r), (std::vector<std::string>{"m28@fixture", "m24@fixture", "m16@fixture"}))
            << corrupt;
        EXPECT_FALSE(r.contains("note"));
        // The scan names the matching field itself, so a caller sees the same kind of hit as from
        // the index.
        EXPECT_EQ(r["results"][0]["matched_in"], "body");
        EXPECT_EQ(orvane_base::dump_compact(reply(mail_dir(), R"({"query":"nothing"})")),
                  R"({"success":true,"count":0,"results":[]})");
    }
}

TEST_F(SearchScan, AnIndexWithADamagedPageIsAnsweredFromTheSnapshots) {
    write_fixture(mail_dir());
    const fs::path index = orvane_store::layout::index_file(mail_dir());
    int64_t page_size = 0;
    int64_t mail_root = 0;
    {
        // Closed at the end of this block, before the file is overwritten, so that no open
        // connection writes to it or keeps old pages in its cache.
        RawDb raw(index);
        // Every row in the file itself, where the damage goes.
        ASSERT_TRUE(raw.exec("PRAGMA wal_checkpoint(TRUNCATE);"));
        page_size = std::stoll(raw.one("PRAGMA page_size"));
        mail_root = std::stoll(raw.one("SELECT rootpage FROM sqlite_master WHERE name = 'mail'"));
    }
    // Page 1 holds the file header and the schema. Damage there could keep the file from opening
    // at all, which is a different case from the one tested here.
    ASSERT_GT(mail_root, 1);
    {
        // Opening for both reading and writing keeps the contents; output alone would cut the file
        // to nothing.
        std::fstream file(index, std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers pages from 1, so page n starts at (n - 1) * page_size: with pages of 4096
        // bytes, root page 3 starts at byte 8192.
        file.seekp((mail_root - 1) * page_size);
        const std::string junk(static_cast<size_t>(page_size), '\x5a');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // The file still opens; what it holds cannot be read.
    ASSERT_TRUE(search::open_index(mail_dir()).has_value());
    // Opening does not touch the damaged page, so the error appears only once a row is written.
    const auto written = search::index_row(mail_dir(), fixture_mails().front().row);
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().display().find("malformed"), std::string::npos)
        << written.error().display();

    // The keyword query, the LIKE query and a listing each answer from the
    // snapshots, as when the index cannot be opened.
    const struct {
        // The query "ng" has two characters, too few for a trigram, so it cannot use the full-text
        // table. It is a part of "mango", so the same newest mails lead.
        std::string options;
        std::vector<std::string> mids;
    } cases[] = {
        {R"({"query":"mango","scope":"inbound","limit":3})",
         {"m28@fixture", "m24@fixture", "m16@fixture"}},
        {R"({"query":"ng","scope":"inbound","limit":2})", {"m28@fixture", "m24@fixture"}},
        {R"({"scope":"outbound","limit":2})", {"m35@fixture", "m32@fixture"}},
    };
    for (const auto& c : cases) {
        const Json r = reply(mail_dir(), c.options);
        EXPECT_EQ(mids(r), c.mids) << c.options;
        EXPECT_FALSE(r.contains("note")) << c.options;
    }
    EXPECT_EQ(orvane_base::dump_compact(reply(mail_dir(), R"({"query":"nothing"})")),
              R"({"success":true,"count":0,"results":[]})");
}

TEST_F(SearchScan, OtherQueryFailuresStillCountAsNoRows) {
    write_fixture(mail_dir());
    {
        // A row the query cannot read: its subject is no text.
        RawDb raw(orvane_store::layout::index_file(mail_dir()));
        // The mail chosen is the newest match of the query below, so the limit of three cannot
        // keep it from being read.
        ASSERT_TRUE(raw.exec("UPDATE mail SET subject = x'35' WHERE mid = 'm28@fixture';"));
    }
    // One unreadable row empties the whole answer, m24 and m16 included. A fall back to the
    // snapshots would have listed all three, so this failure must not be treated like a damaged
    // file.
    EXPECT_EQ(orvane_base::dump_compact(
                  reply(mail_dir(), R"({"query":"mango","scope":"inbound","limit":3})")),
              R"({"success":true,"count":0,"results":[]})");
}

}  // namespace
}  // namespace store_test
