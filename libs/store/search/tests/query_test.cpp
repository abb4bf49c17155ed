// Mail search over the index: the options, the checks, the choice of query,
// ordering and limits, literal matching and the "no index yet" note.

#include "base/text.hpp"
#include "fixture.hpp"

namespace store_test {
namespace {

// The options come as an object with named fields or as an array read by position, in the order
// query, scope, since, until, from, limit. Both forms fill the same struct, and a failure carries
// the text that callers later see under INVALID_OPTIONS.
TEST(SearchOptions, ReadsObjectsAndArraysAndRefusesTheRest) {
    // The unknown key "other" is passed over, even though its value is an array. A key may be left
    // out, but a known key with a value of the wrong type is an error, as the table below shows.
    auto o = search::read_options(R"({"query":"a b","scope":"inbound","since":"2024-01-01",
        "until":"2024-02-01","from":"x","limit":5,"other":[1]})");
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->query, "a b");
    EXPECT_EQ(o->scope, "inbound");
    EXPECT_EQ(o->since, "2024-01-01");
    EXPECT_EQ(o->until, "2024-02-01");
    EXPECT_EQ(o->from, "x");
    EXPECT_EQ(o->limit, 5);

    auto arr = search::read_options(R"(["q","outbound"])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(arr->query, "q");
    EXPECT_EQ(arr->scope, "outbound");
    EXPECT_EQ(arr->limit, std::nullopt);
    // A null limit counts as no limit given, while a null query is refused below: the two fields
    // do not treat null alike.
    EXPECT_EQ(search::read_options(R"({"limit":null})")->limit, std::nullopt);
    // The reader takes the whole i64 range. Bringing a limit into bounds is left to the search,
    // which answers a limit of -5 with one row.
    EXPECT_EQ(search::read_options(R"({"limit":-9223372036854775808})")->limit, INT64_MIN);

    struct Bad {
        const char* json;
        const char* message;  // nullptr: only that it fails
    };
    const Bad bad[] = {
        {"", nullptr},
        {"not json", nullptr},
        {"null", "invalid type: null, expected struct SearchOptions at line 1, column 4"},
        {"\n  5 ", "invalid type: number, expected struct SearchOptions at line 2, column 3"},
        {R"({"query":null})", "invalid type: null, expected a string for `query`"},
        {R"({"scope":1})", "invalid type: number, expected a string for `scope`"},
        {R"({"limit":7.5})", "invalid type: number, expected an i64 for `limit`"},
        {R"({"limit":"7"})", "invalid type: string, expected an i64 for `limit`"},
        {R"({"limit":9223372036854775808})", "invalid type: number, expected an i64 for `limit`"},
        {R"({"limit":1e400})", nullptr},
        {R"({"query":"a","query":"b"})", "duplicate field `query`"},
        {R"(["","","","","",1,"x"])",
         "invalid length 7, expected struct SearchOptions with 6 elements at line 1, column 22"},
        {R"([1])", "invalid type: number, expected a string for element 0"},
    };
    for (const auto& b : bad) {
        auto r = search::read_options(b.json);
        // This must stop the test on success, because the error text read below exists only in a
        // failed result.
        ASSERT_FALSE(r.has_value()) << b.json;
        if (b.message != nullptr) {
            EXPECT_EQ(r.error(), b.message) << b.json;
        }
    }
}

TEST(SearchOptions, ScopesDatesAndSafeWords) {
    EXPECT_EQ(search::Scope::parse(" inbound\t")->value, search::Scope::Inbound);
    EXPECT_EQ(search::Scope::parse("outbound")->value, search::Scope::Outbound);
    // Blank text and the two words "any" and "all" mean the same scope. Blanks around a value are
    // trimmed first, so two spaces count as empty.
    for (const char* any : {"", "any", "all", "  "}) {
        EXPECT_EQ(search::Scope::parse(any)->value, search::Scope::Any) << any;
    }
    // Letter case matters here, unlike in keywords and senders.
    EXPECT_FALSE(search::Scope::parse("Inbound").has_value());
    EXPECT_EQ(search::Scope{search::Scope::Inbound}.column(), "inbound");
    // With no column value there is nothing to compare the direction with, so the scope Any
    // filters nothing out.
    EXPECT_EQ(search::Scope{search::Scope::Any}.column(), std::nullopt);

    // Just the shape is checked, four, two and two digits with hyphens between, so month 13 and
    // day 45 pass. That is enough because dates are compared as text and never turned into
    // calendar days.
    for (const char* good : {"2024-05-01", "2024-13-45", "0000-00-00"}) {
        EXPECT_TRUE(search::is_date(good)) << good;
    }
    for (const char* bad : {"2024-5-1", "2024/05/01", " 2024-05-01", "2024-05-01 ", "2024-05-0a"}) {
        EXPECT_FALSE(search::is_date(bad)) << bad;
    }
    // A safe word has at least three characters, letters or digits of any script. Characters are
    // counted, not bytes: "été" is five bytes long and passes as three characters, while "é" below
    // is two bytes but one character and fails.
    for (const char* safe : {"abc", "été", "42x", "日本語", "x2024"}) {
        EXPECT_TRUE(search::is_safe_word(safe)) << safe;
    }
    for (const char* unsafe : {"ab", "a-b-c", "me@x", "\"abc", "ab*", "", "é"}) {
        EXPECT_FALSE(search::is_safe_word(unsafe)) << unsafe;
    }
    // Words are lower-cased and split at Unicode blanks too, here the ideographic space U+3000.
    // Short words such as "x" are kept, since it is the choice of query that deals with them
    // later.
    EXPECT_EQ(search::keywords(" Été\u3000ÉCOLE  x "),
              (std::vector<std::string>{"été", "école", "x"}));
}

// The tests on this mailbox expect fixed numbers, 36 mails of which 24 are inbound and 12
// outbound. A test that needs mails of its own belongs with SearchWrites.
class Search : public SharedMailbox {};

TEST_F(Search, ChecksComeInOrderWithTheirTexts) {
    struct Case {
        const char* options;
        const char* reply;
    };
    // The first failing check gives the reply: scope, then the form of since, then the form of
    // until, then their order. The third case has a bad scope and a bad date and reports the
    // scope. The refused scope is escaped twice, once for the quoted text in the message and once
    // more for the JSON around it, so a single quote mark ends up as three backslashes and a
    // quote.
    const Case cases[] = {
        {R"({"scope":"Inbound"})",
         R"({"success":false,"error_code":"INVALID_SCOPE","error":"scope must be all|inbound|outbound, got \"Inbound\""})"},
        {R"({"scope":"a\"b\\c\td\ne"})",
         R"({"success":false,"error_code":"INVALID_SCOPE","error":"scope must be all|inbound|outbound, got \"a\\\"b\\\\c\\td\\ne\""})"},
        {R"({"scope":"x","since":"bad"})",
         R"({"success":false,"error_code":"INVALID_SCOPE","error":"scope must be all|inbound|outbound, got \"x\""})"},
        {R"({"since":"2024-5-1"})",
         R"({"success":false,"error_code":"INVALID_DATE","error":"since must be YYYY-MM-DD"})"},
        {R"({"since":"2024-05-01","until":"2024/05/02"})",
         R"({"success":false,"error_code":"INVALID_DATE","error":"until must be YYYY-MM-DD"})"},
        {R"({"since":"2024-05-02","until":"2024-05-01"})",
         R"({"success":false,"error_code":"INVALID_DATE","error":"until must not be earlier than since"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search::search_json(mail_dir(), c.options), c.reply) << c.options;
    }
    const std::string invalid = search::search_json(mail_dir(), "null");
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix and leaves the rest of the message open.
    EXPECT_EQ(
        invalid.rfind(
            R"({"success":false,"error_code":"INVALID_OPTIONS","error":"invalid type: null)", 0),
        0u)
        << invalid;
}

// The scope is checked before the index is opened, and opening is what creates the directory.
TEST_F(Search, RejectedRequestsNeverCreateAnIndex) {
    const fs::path fresh = root() / "fresh";
    EXPECT_EQ(reply(fresh, R"({"scope":"nope"})")["error_code"], "INVALID_SCOPE");
    EXPECT_FALSE(fs::exists(fresh));
}

// A blank mail directory is refused before the options are read: opening
// the index would make .search/ under the working directory.
TEST_F(Search, ABlankMailDirectoryIsRefusedAndNothingIsMade) {
    const fs::path work = root() / "cwd";
    fs::create_directories(work);
    const fs::path cwd = fs::current_path();
    // With an empty directory as the working directory, an index made from a blank path would land
    // in it and show up in the last check. The working directory belongs to the whole process, so
    // the checks in the loop are EXPECTs: an ASSERT would leave the test without restoring it.
    fs::current_path(work);
    for (const char* blank : {"", "  ", "\u3000", "\t"}) {
        // Options that are not even JSON get the same reply, which shows that the directory is
        // checked before they are parsed.
        for (const char* options : {"{}", R"({"query":"mango"})", "not json"}) {
            EXPECT_EQ(search::search_json(blank, options),
                      R"({"success":false,"error_code":"MAIL_DIR_REQUIRED","error":"mail_dir is )"
                      R"(required — the address's mail directory"})")
                << options;
        }
    }
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(Search, BrowsingListsTheNewestMailsWithLimitsClamped) {
    const Json all = reply(mail_dir(), "{}");
    EXPECT_EQ(all["success"], true);
    // Without a limit twenty rows come back, here m35 down to m16.
    EXPECT_EQ(all["count"], 20);
    EXPECT_EQ(all["results"][0]["mid"], "m35@fixture");
    EXPECT_EQ(all["results"][19]["mid"], "m16@fixture");
    EXPECT_FALSE(all.contains("note"));
    const Json& first = all["results"][0];
    // Comparing the whole object pins the names and order of its fields. The recipients come out
    // as a JSON array, and without keywords both matched_in and snippet are empty strings rather
    // than missing.
    EXPECT_EQ(
        orvane_base::dump_compact(first),
        R"({"mid":"m35@fixture","dir":"outbound","ts":"2024-06-26T13:00:00","subject":"Report 35","from":"agent@fixture","to":["agent@fixture"],"matched_in":"","snippet":"","thread_id":"t17"})");
    struct Limit {
        const char* json;
        int count;
    };
    // Zero and negative limits are raised to one row instead of being refused, and null gives the
    // default of twenty. A count of 36 is the entire mailbox.
    for (const auto& l : {Limit{"0", 1}, Limit{"-5", 1}, Limit{"7", 7}, Limit{"50", 36},
                          Limit{"51", 36}, Limit{"null", 20}}) {
        EXPECT_EQ(reply(mail_dir(), std::string(R"({"limit":)") + l.json + "}")["count"], l.count)
            << l.json;
    }
    EXPECT_EQ(reply(mail_dir(), R"(["","","","","",3])")["count"], 3);
}

TEST_F(Search, FiltersByScopeDatesAndSender) {
    EXPECT_EQ(reply(mail_dir(), R"({"scope":" outbound ","limit":50})")["count"], 12);
    EXPECT_EQ(reply(mail_dir(), R"({"scope":"inbound","limit":50})")["count"], 24);
    // Both bounds inclusive on the date part of ts.
    EXPECT_EQ(mids(reply(mail_dir(), R"({"since":"2024-03-06","until":"2024-03-11"})")),
              (std::vector<std::string>{"m14@fixture", "m13@fixture"}));
    EXPECT_EQ(mids(reply(mail_dir(), R"({"since":"2024-06-26","until":"2024-06-26"})")),
              (std::vector<std::string>{"m35@fixture"}));
    // Sender, in any letter case.
    EXPECT_EQ(reply(mail_dir(), R"({"from":"ALICE@example","limit":50})")["count"], 12);
    // The filters narrow one another: the sender alone matches 12 mails, and the date bound leaves
    // 2 of them.
    EXPECT_EQ(
        reply(mail_dir(), R"({"from":"alice","scope":"inbound","since":"2024-06-01"})")["count"],
        2);
}

TEST_F(Search, KeywordsFindHitsNamingTheFieldWithASnippet) {
    const Json r = reply(mail_dir(), R"({"query":"Mango CRATE","limit":3})");
    EXPECT_EQ(mids(r), (std::vector<std::string>{"m32@fixture", "m28@fixture", "m24@fixture"}));
    EXPECT_EQ(r["results"][0]["matched_in"], "body");
    EXPECT_EQ(r["results"][0]["snippet"], "The amber crate holds a mango.");
    // Spread over fields: the subject is named, cut around its keyword.
    const Json spread = reply(mail_dir(), R"({"query":"report papaya","limit":1})");
    EXPECT_EQ(spread["results"][0]["matched_in"], "subject");
    EXPECT_EQ(spread["results"][0]["snippet"], "Report 33");
    // Attachment text is searched like subject and body. Its column is att_text, but the reply
    // names the field "attachment".
    const Json att = reply(mail_dir(), R"({"query":"seventeen","limit":50})");
    EXPECT_EQ(att["count"], 8);
    EXPECT_EQ(att["results"][0]["matched_in"], "attachment");
}

TEST_F(Search, ShortOrNonAlphanumericKeywordsTakeTheLikeQuery) {
    struct Case {
        const char* query;
        bool full_text;
    };
    // One word that is not safe sends the whole query to LIKE: "mango ho" has a word of two
    // letters, and "mango." has a full stop.
    for (const auto& c : {Case{"mango", true}, Case{"mango ho", false}, Case{"mango.", false},
                          Case{"te", false}, Case{"crimson crate", true}}) {
        // A log for each case, so that a MATCH run for an earlier query does not count for this
        // one.
        StatementLog log;
        const Json r = reply(mail_dir(), std::string(R"({"query":")") + c.query + "\"}");
        EXPECT_EQ(log.ran("MATCH"), c.full_text) << c.query;
        EXPECT_GT(r["count"].get<int>(), 0) << c.query;
    }
    // A keyword query without rows runs the LIKE query as well.
    StatementLog log;
    EXPECT_EQ(reply(mail_dir(), R"({"query":"zzzz"})")["count"], 0);
    EXPECT_TRUE(log.ran("MATCH"));
    EXPECT_TRUE(log.ran("unicode_lower(body) LIKE"));
}

TEST_F(Search, QuotesAndFullTextSyntaxInKeywordsAreJustText) {
    // These strings are pasted into JSON text, so a backslash before a quote is JSON's own escape:
    // the first query arrives as a quote mark followed by mango. An unescaped one would end the
    // JSON string early and test the options reader instead.
    for (const char* q : {R"(\"mango)", "mango OR", "NEAR(mango", "a*", "mango\\\" OR \\\"teal",
                          "' OR 1=1 --", "m*"}) {
        const Json r = reply(mail_dir(), std::string(R"({"query":")") + q + "\"}");
        EXPECT_EQ(r["success"], true) << q;
    }
    // No operators: three words that must all occur ("or" in "Report").
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"mango OR teal"})")),
              (std::vector<std::string>{"m28@fixture", "m16@fixture", "m4@fixture"}));
}

TEST_F(Search, AnIndexHoldingMailGivesNoNoteEvenWithoutHits) {
    const Json r = reply(mail_dir(), R"({"query":"nothing-like-this"})");
    // The note depends on whether the index holds mail, not on whether the query has hits, and its
    // key is left out altogether when it does not apply.
    EXPECT_EQ(orvane_base::dump_compact(r), R"({"success":true,"count":0,"results":[]})");
}

// Tests here fill a mailbox of their own under a temporary directory, so they may write, rewrite
// or remove the index without touching the shared mails.
class SearchWrites : public TempDir {
  protected:
    fs::path mail_dir() const { return dir / "mail"; }
    // Mails written without a ts share one timestamp, so the order among them is not settled by
    // it. A test that expects several hits in a given order passes its own ts.
    void write(std::string mid, std::string subject, std::string body, std::string from = "",
               std::string ts = "2024-05-01T10:00:00", std::string to_json = "[]") {
        // The fields are filled by position and are strings next to strings, so two swapped
        // arguments would still compile.
        search::IndexRow row{std::move(mid),
                             "inbound",
                             std::move(ts),
                             std::move(subject),
                             std::move(from),
                             std::move(to_json),
                             std::move(body),
                             "",
                             ""};
        // A failed ASSERT leaves this helper but not the test that called it, which then goes on
        // without the mail.
        ASSERT_TRUE(search::index_row(mail_dir(), row).has_value());
    }
};

TEST_F(SearchWrites, AnEmptyOrNewIndexGivesTheNote) {
    const std::string note =
        R"({"success":true,"count":0,"results":[],"note":"no local mail index yet — snapshots are saved from now on"})";
    // The directory does not exist yet, and this search creates the index. The second one finds
    // the file but no mail in it and must give the same note.
    EXPECT_EQ(search::search_json(mail_dir(), R"({"query":"x"})"), note);
    EXPECT_TRUE(fs::exists(orvane_store::layout::index_file(mail_dir())));
    EXPECT_EQ(search::search_json(mail_dir(), "{}"), note);
}

// Each name with a wildcard has a neighbour that it would match if the character kept its LIKE
// meaning: "50%" would also find 500, and "a_b" would also find axb. The backslash is looked for
// as itself too.
TEST_F(SearchWrites, WildcardsInKeywordsAndSenderMatchLiterally) {
    write("pct", "rate 50% off", "");
    write("num", "rate 500 off", "");
    write("und", "file a_b", "", "x_y@host");
    write("any", "file axb", "", "xzy@host");
    write("bsl", "path c\\d", "");
    write("cxd", "path cxd", "");
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"50%"})")), (std::vector<std::string>{"pct"}));
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"a_b"})")), (std::vector<std::string>{"und"}));
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"c\\d"})")), (std::vector<std::string>{"bsl"}));
    EXPECT_EQ(mids(reply(mail_dir(), R"({"from":"x_y"})")), (std::vector<std::string>{"und"}));
    // As a wildcard the percent sign would match any sender; as text it occurs in none.
    EXPECT_EQ(mids(reply(mail_dir(), R"({"from":"%"})")), std::vector<std::string>{});
}

TEST_F(SearchWrites, CaseIsIgnoredBeyondAsciiOnEveryPath) {
    write("fr", "ÉTÉ INDIEN", "", "ÉLODIE@Example.FR");
    write("other", "hiver", "", "bob@example.fr");
    // Full-text path, LIKE path (two letters) and the sender filter.
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"Été"})")), (std::vector<std::string>{"fr"}));
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"ét"})")), (std::vector<std::string>{"fr"}));
    EXPECT_EQ(mids(reply(mail_dir(), R"({"from":"élodie"})")), (std::vector<std::string>{"fr"}));
    const Json r = reply(mail_dir(), R"({"query":"ét"})");
    EXPECT_EQ(r["results"][0]["matched_in"], "subject");
    // Matching works on lowered text, but the snippet is cut from the text as stored and keeps its
    // capitals.
    EXPECT_EQ(r["results"][0]["snippet"], "ÉTÉ INDIEN");
}

// The lower-casing every filtered row passes through: ASCII text is lowered
// by a path of its own, and must give exactly what the full mapping gives.
TEST_F(SearchWrites, TheIndexLowerCasingMatchesTheFullMapping) {
    auto db = search::open_index(mail_dir());
    ASSERT_TRUE(db.has_value());
    const std::vector<std::string> texts = {
        "", "abc", "ABC", "Mail@Example.ORG", "a_b%c\\d 123 ~!",
        "\u212A",         // KELVIN SIGN lowers to an ASCII k
        "Ex\u212Aample",  // ... also inside ASCII text
        "\u00C9T\u00C9 Indien",
        "\u0130stanbul",  // I WITH DOT ABOVE lowers to two characters
        "\u1E9E", "\u03A3\u039F\u03A6\u039F\u03A3", std::string("\x7F\x01Z", 3),
        // Capitals and other bytes at every place of an eight-byte step and
        // in what is left after the last one; '@' and '[' border the capitals.
        "abcdefghijklmnoP", "abcdefgHijk", "@[`{AZaz@[`{AZaz@", "abcdefgh\u00C9", "\u00C9abcdefgh",
        std::string(300, 'x') + "Z", std::string(300, 'y')};
    for (const auto& text : texts) {
        auto lowered = db->query_text("SELECT unicode_lower(?1)", {text});
        ASSERT_TRUE(lowered.has_value()) << text;
        // LIKE compares lower-cased keywords with what unicode_lower makes of a column, so one
        // differing byte would hide a mail. Among the texts, eight ASCII letters followed by a
        // capital E with an acute accent cover the case where the ASCII path must give way after a
        // full step.
        EXPECT_EQ(lowered->value_or("<none>"), orvane_base::to_lower(text)) << text;
    }
    // Values that are not text: NULL stays NULL, a number lowers as its text.
    auto null = db->query_int("SELECT unicode_lower(NULL) IS NULL", {});
    EXPECT_EQ(null->value_or(0), 1);
    // The type and the value are joined into one text, so "text42" shows both that the result is
    // text and that it reads 42.
    auto number = db->query_text("SELECT typeof(unicode_lower(42)) || unicode_lower(42)", {});
    EXPECT_EQ(number->value_or(""), "text42");
}

TEST_F(SearchWrites, TheSenderFilterFindsEveryLowerCasingOfItsLetters) {
    write("kelvin", "a", "", "\u212Aate@host");  // KELVIN SIGN, lowers to k
    write("upper", "b", "", "KATE@HOST");
    write("lower", "c", "", "kate@host");
    write("spaced", "d", "", "ka te@host");
    write("accent", "e", "", "\u00C9lodie@host");
    // The Kelvin sign lowers to k, so it is found by "kate" and also finds the plain spellings
    // when it is the query. Case is folded but accents are not: "elodie" finds nothing. "k" also
    // finds the sender with a blank in it, which "kate" does not.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"kate", {"kelvin", "upper", "lower"}},
        {"KATE", {"kelvin", "upper", "lower"}},
        {"k", {"kelvin", "upper", "lower", "spaced"}},
        {"\u212A", {"kelvin", "upper", "lower", "spaced"}},
        {"\u00E9lodie", {"accent"}},
        {"\u00C9LODIE", {"accent"}},
        {"elodie", {}},
    };
    for (const auto& [from, expected] : cases) {
        const Json options{{"from", from}};
        auto found = mids(reply(mail_dir(), orvane_base::dump_compact(options)));
        // The five mails share one ts, so both lists are sorted and compared as sets.
        std::sort(found.begin(), found.end());
        auto want = expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, want) << from;
    }
}

TEST_F(SearchWrites, EntriesPlacedByAnotherWriterAreFoundByTheirMid) {
    // On a fresh index these two get rowids 1 and 2 in both tables, which the DELETE further down
    // relies on.
    write("a", "alpha words", "", "", "2024-05-02");
    write("b", "beta words", "", "", "2024-05-01");
    {
        StatementLog log;
        EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"words"})")),
                  (std::vector<std::string>{"a", "b"}));
        // While full-text entries carry the rowid of their mail, the matches are fetched from the
        // mail table by a list of rowids.
        EXPECT_TRUE(log.ran("rowid IN (SELECT value FROM json_each(?))"));
    }
    {
        // Another writer replaced the entry of "a" under a rowid of its own.
        RawDb db(orvane_store::layout::index_file(mail_dir()));
        // The copy comes first because it reads the old entry. The old one is then deleted by
        // rowid, since by now two entries have the mid "a".
        ASSERT_TRUE(
            db.exec("INSERT INTO mail_fts(rowid, mid, subject, body, att_text) SELECT 10, "
                    "mid, subject, body, att_text FROM mail_fts WHERE mid = 'a';"
                    "DELETE FROM mail_fts WHERE rowid = 1;"));
    }
    // A new log, because the rowid query recorded above would make the last check fail.
    StatementLog log;
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"words"})")),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"alpha"})")), (std::vector<std::string>{"a"}));
    // Rowid 10 of the full-text table belongs to no mail, so a lookup by rowid would lose "a". The
    // search notices this and joins on the mid instead.
    EXPECT_TRUE(log.ran("JOIN mail_fts f ON f.mid = e.mid WHERE mail_fts MATCH ?"));
    EXPECT_FALSE(log.ran("e.rowid IN"));
}

TEST_F(SearchWrites, ManyMatchesAreTakenNewestFirstByTs) {
    // Writing one mail through the indexer creates the tables. It takes rowid 1, so the bulk rows
    // start at 2 and the copy into the full-text table leaves it out.
    write("seed", "s", "");
    {
        // 1,200 aligned rows in one go; the newest mail has the lowest rowid.
        RawDb db(orvane_store::layout::index_file(mail_dir()));
        // The ts falls as the rowid rises: m2 gets 2024-004998 and m1201 gets 2024-003799. The
        // number is padded with zeros so that comparing as text orders it like a number. Odd rows
        // are outbound, hence m3 and m5 for that scope.
        ASSERT_TRUE(db.exec(
            "WITH RECURSIVE c(n) AS (SELECT 2 UNION ALL SELECT n + 1 FROM c WHERE n < 1201) "
            "INSERT INTO mail(rowid, mid, direction, ts, subject, body) SELECT n, 'm' || n, "
            "CASE WHEN n % 2 THEN 'outbound' ELSE 'inbound' END, printf('2024-%06d', 5000 - n), "
            "'s', 'a frequent word' FROM c;"
            "INSERT INTO mail_fts(rowid, mid, subject, body, att_text) SELECT rowid, mid, "
            "subject, body, att_text FROM mail WHERE rowid > 1;"));
    }
    StatementLog log;
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"frequent","limit":3})")),
              (std::vector<std::string>{"m2", "m3", "m4"}));
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"frequent word","scope":"outbound","limit":2})")),
              (std::vector<std::string>{"m3", "m5"}));
    // The plus sign keeps SQLite from using the term for a rowid lookup. It can then walk the
    // mails in order of ts and stop once the limit is reached, instead of fetching and sorting
    // over a thousand matches.
    EXPECT_TRUE(log.ran("+e.rowid IN (SELECT rowid FROM mail_fts WHERE mail_fts MATCH ?)"));
}

// Few matches are fetched by their rowids and many are walked newest first;
// both give the newest rows that pass the filters, whatever the rowid order.
TEST_F(SearchWrites, FewAndManyMatchesGiveTheNewestRowsThatPassTheFilters) {
    // The two sizes stand for the two ways of asking. If the point where the search changes from
    // one to the other is moved, they must still lie on either side of it.
    for (const int rows : {250, 1200}) {
        SCOPED_TRACE(rows);
        // Starting from nothing gives the seed rowid 1 again, which the bulk insert counts on.
        fs::remove_all(mail_dir());
        write("seed", "s", "");
        {
            RawDb db(orvane_store::layout::index_file(mail_dir()));
            // Multiplying by 7919 scatters the ts over the rowids without repeats, because 7919
            // has no factor in common with 100000. Row 12 gets 095028 and row 15 gets 018785, so
            // neither rising nor falling rowids give the right order by chance.
            ASSERT_TRUE(db.exec(
                "WITH RECURSIVE c(n) AS (SELECT 2 UNION ALL SELECT n + 1 FROM c WHERE n < " +
                std::to_string(rows + 1) +
                ") INSERT INTO mail(rowid, mid, direction, ts, subject, body) SELECT n, 'm' || n, "
                "CASE WHEN n % 3 THEN 'inbound' ELSE 'outbound' END, "
                "printf('2024-05-01T%06d', n * 7919 % 100000), 's', 'a frequent word' FROM c;"
                "INSERT INTO mail_fts(rowid, mid, subject, body, att_text) SELECT rowid, mid, "
                "subject, body, att_text FROM mail WHERE rowid > 1;"));
        }
        // The expected answer, worked out here: outbound rows by ts, newest first.
        std::vector<std::pair<int, std::string>> outbound;
        // The bounds, the test for outbound and the formula repeat those of the SQL above and have
        // to be changed together with it.
        for (int n = 2; n <= rows + 1; ++n) {
            if (n % 3 == 0) outbound.emplace_back(n * 7919 % 100000, "m" + std::to_string(n));
        }
        // Sorting through reverse iterators puts the largest first, and the pair compares its
        // number before the mid.
        std::sort(outbound.rbegin(), outbound.rend());
        std::vector<std::string> want;
        for (size_t i = 0; i < 7; ++i)
            want.push_back(outbound[i].second);
        EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"frequent","scope":"outbound","limit":7})")),
                  want);
    }
}

TEST_F(SearchWrites, DateBoundsCompareTheDatePartOfTs) {
    // The mid of a mail is its own ts, so the expected lists read as timestamps. Several are
    // malformed on purpose, to show that a bound looks at the first ten characters and nothing
    // else.
    for (const char* ts :
         {"2024-04-30T23:59:59", "2024-05-01", "2024-05-01T23:59:59", "2024-05-01\xc3\xa9",
          "2024-05-0", "2024-05-02T00:00:00", "2024-05-1", "2024-05-019"}) {
        write(ts, "s", "", "", ts);
    }
    struct Case {
        const char* options;
        std::vector<std::string> mids;
    };
    // "2024-05-019" counts as 1 May because its first ten characters do. "2024-05-0" is a prefix
    // of the bound and sorts before it, while "2024-05-1" sorts after it since 1 is greater than
    // 0. The order of the hits goes by the whole ts, byte by byte: the accented letter comes
    // before T, then 9, then the bare date.
    const Case cases[] = {
        {R"({"since":"2024-05-01","until":"2024-05-01"})",
         {"2024-05-01\xc3\xa9", "2024-05-01T23:59:59", "2024-05-019", "2024-05-01"}},
        {R"({"until":"2024-05-01"})",
         {"2024-05-01\xc3\xa9", "2024-05-01T23:59:59", "2024-05-019", "2024-05-01", "2024-05-0",
          "2024-04-30T23:59:59"}},
        {R"({"since":"2024-05-01"})",
         {"2024-05-1", "2024-05-02T00:00:00", "2024-05-01\xc3\xa9", "2024-05-01T23:59:59",
          "2024-05-019", "2024-05-01"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mids(reply(mail_dir(), c.options)), c.mids) << c.options;
    }
}

TEST_F(SearchWrites, RecipientsThatAreNoArrayOfStringsGiveAnEmptyList) {
    write("a", "s", "", "", "2024-05-04", R"(["x@y","z@w"])");
    write("b", "s", "", "", "2024-05-03", "[]");
    write("c", "s", "", "", "2024-05-02", "not json");
    // One element that is no string empties the whole list; "x" is not kept. Neither this nor the
    // broken JSON above makes the search fail.
    write("d", "s", "", "", "2024-05-01", R"(["x",1])");
    const Json r = reply(mail_dir(), "{}");
    // The rows are read by index below, so a wrong count must end the test here.
    ASSERT_EQ(r["count"], 4);
    EXPECT_EQ(r["results"][0]["to"], Json::array({"x@y", "z@w"}));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(r["results"][i]["to"], Json::array()) << i;
}

// `word` and a blank, `times` times.
std::string repeated(const std::string& word, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += word + " ";
    return out;
}

// `count` distinct safe words: w0a, w1a, ...
std::string distinct_words(size_t count) {
    // The shortest word, w0a, has three characters, just enough for a safe word.
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += "w" + std::to_string(i) + "a ";
    return out;
}

TEST_F(SearchWrites, QueriesPastTheirLimitsAreRefusedNamingTheLimit) {
    write("m", "subject", "body");
    struct Case {
        std::string query;
        const char* error;  // nullptr: answered with hits
    };
    // The size limit counts the bytes of the raw query and includes 16384 itself, so a megabyte of
    // blanks is refused although it holds no word. The word limit counts after lower-casing and
    // dropping repeats: W0A and W1A add nothing to the 64, and 3000 times "body" is one word in
    // 15000 bytes.
    const Case cases[] = {
        {std::string(16 * 1024, 'x'), nullptr},
        {std::string(16 * 1024 + 1, 'x'),
         "query must be at most 16 KiB (16384 bytes), got 16385 bytes"},
        {std::string(1024 * 1024, ' '),
         "query must be at most 16 KiB (16384 bytes), got 1048576 bytes"},
        {distinct_words(64), nullptr},
        {distinct_words(65), "query must have at most 64 distinct words, got 65"},
        // Repeats count once, also when they differ only in letter case.
        {repeated("body", 3000), nullptr},
        {distinct_words(64) + "W0A W1A", nullptr},
    };
    for (const auto& c : cases) {
        const Json r = reply(mail_dir(), Json{{"query", c.query}}.dump());
        if (c.error == nullptr) {
            EXPECT_EQ(r["success"], true) << c.query.substr(0, 40);
        } else {
            EXPECT_EQ(
                orvane_base::dump_compact(r),
                orvane_base::dump_compact(Json{
                    {"success", false}, {"error_code", "INVALID_OPTIONS"}, {"error", c.error}}))
                << c.query.substr(0, 40);
        }
    }
    // The limits are checked before the index is opened.
    const fs::path fresh = dir / "fresh";
    EXPECT_EQ(reply(fresh, Json{{"query", distinct_words(65)}}.dump())["error_code"],
              "INVALID_OPTIONS");
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(SearchWrites, RepeatedWordsGiveTheResultOfEachWordOnce) {
    // One large mail, as the repeated words once made slow.
    std::string big = repeated("filler", 150000) + "the needle word, then " + repeated("tail", 10);
    // The needle stands behind more than a million bytes of filler, 150000 times seven, so finding
    // the word and cutting the snippet have to go through a long text.
    write("big", "large mail", big);
    write("small", "needle in the subject", "short body");
    write("both", "needle", "word");
    // The first three queries consist of safe words, while "ne" and "needle wo" go to LIKE, so
    // both ways are held to the same rule.
    for (const char* words : {"needle", "needle word", "word needle", "ne", "needle wo"}) {
        const std::string once = search::search_json(mail_dir(), Json{{"query", words}}.dump());
        std::string many;
        // The longest pair makes 24 bytes a round and 12000 in total. More than 682 rounds would
        // pass the limit of 16384 bytes and be refused.
        for (int i = 0; i < 500; ++i)
            many += std::string(words) + " " + orvane_base::to_upper(words) + " ";
        EXPECT_EQ(search::search_json(mail_dir(), Json{{"query", many}}.dump()), once) << words;
        // Two equal error replies would satisfy the comparison above, so success is checked
        // separately.
        EXPECT_EQ(reply(mail_dir(), Json{{"query", many}}.dump())["success"], true) << words;
    }
    // The first occurrence sets the place of a word, and words are compared after lower-casing.
    EXPECT_EQ(search::keywords("b a B b A c"), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(FindWord, FindsTheFirstPlaceLikeTheLibrarySearch) {
    const std::string runs(5000, 'a');
    const std::string long_word = std::string(40, 'a') + "b";
    struct Case {
        std::string text;
        std::string word;
    };
    // The texts are hard for a search that starts again at every place: a run of 5000 letters
    // nearly matches 2000 letters and a "b" again and again. With the "b" added, the word is found
    // at 3000. The others cover an empty text, an empty word (found at 0), a word longer than the
    // text, and repeating patterns that differ at the last letter.
    const Case cases[] = {
        {"", "abc"},
        {"abc", ""},
        {"xxabcxxabc", "abc"},
        {runs, std::string(2000, 'a') + "b"},
        {runs + "b", std::string(2000, 'a') + "b"},
        {runs + long_word + runs, long_word},
        {"abababababababababababac" + runs, "abababababababababac"},
        {"abababababababababababad", "abababababababababac"},
        {long_word.substr(0, 20), long_word},
        {"prefix " + long_word, long_word},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search::find_word(c.text, c.word), c.text.find(c.word))
            << c.text.size() << " " << c.word.size();
    }
}

TEST_F(SearchWrites, ASearchTakesNoWriteLockOnACurrentIndex) {
    write("a", "searchable subject", "");
    RawDb writer(orvane_store::layout::index_file(mail_dir()));
    // BEGIN IMMEDIATE takes SQLite's write lock at once, and the open transaction holds it during
    // the search. The pending mail is not committed, so the search must not see it either.
    ASSERT_TRUE(
        writer.exec("BEGIN IMMEDIATE; INSERT INTO mail(mid, direction, ts) "
                    "VALUES('pending', 'inbound', 'x');"));
    // Had the search waited for the lock it would have failed over to the
    // (empty) snapshot scan.
    EXPECT_EQ(mids(reply(mail_dir(), R"({"query":"searchable"})")),
              (std::vector<std::string>{"a"}));
    // This gives up the lock and drops the pending row before the directory is cleared away.
    writer.exec("ROLLBACK;");
}

}  // namespace
}  // namespace store_test
