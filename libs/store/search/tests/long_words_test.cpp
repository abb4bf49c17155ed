// Long keywords: asked of the full-text table by a few of their trigrams and
// checked whole in each row found, they give the answer the whole phrase gives.

#include "base/text.hpp"
#include "fixture.hpp"

namespace store_test {
namespace {

struct Answer {
    std::string mid, matched_in, snippet;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << a.mid << " " << a.matched_in << " [" << a.snippet << "]";
}

std::string first_mid(const std::vector<Answer>& hits) {
    return hits.empty() ? "<none>" : hits.front().mid;
}

std::vector<Answer> answers(const std::vector<search::SearchHit>& hits) {
    std::vector<Answer> out;
    for (const auto& h : hits)
        out.push_back({h.mid, h.matched_in, h.snippet});
    return out;
}

class LongWords : public TempDir {
  protected:
    fs::path mail_dir() const { return dir / "mail"; }

    void write(std::string mid, std::string ts, std::string subject, std::string body,
               std::string att_text = "") {
        search::IndexRow row{std::move(mid),
                             "inbound",
                             std::move(ts),
                             std::move(subject),
                             "a@b",
                             "[]",
                             std::move(body),
                             std::move(att_text),
                             ""};
        ASSERT_TRUE(search::index_row(mail_dir(), row).has_value());
    }

    // The answer of the query as every word was asked before: safe words each
    // one whole phrase of the full-text table, newest first; the LIKE query
    // when there are none or a word is not safe.
    std::vector<Answer> phrase_answer(const std::string& query, int64_t limit = 50) {
        const auto words = search::keywords(query);
        auto db = search::open_index(mail_dir());
        EXPECT_TRUE(db.has_value());
        std::vector<search::Row> rows;
        if (std::all_of(words.begin(), words.end(), search::is_safe_word)) {
            std::string match;
            for (const auto& w : words)
                match += (match.empty() ? "\"" : " AND \"") + w + "\"";
            auto phrases = search::collect(
                *db,
                "SELECT e.mid, e.direction, e.ts, e.subject, e.from_addr, e.to_json, e.body, "
                "e.att_text, e.thread_id FROM mail e JOIN mail_fts f ON f.mid = e.mid WHERE "
                "mail_fts MATCH ? ORDER BY e.ts DESC LIMIT ?",
                {match, limit});
            EXPECT_TRUE(phrases.has_value()) << query.substr(0, 40);
            rows = phrases.value_or(rows);
        }
        if (rows.empty()) {
            rows = search::query_like(*db, words, {}, search::Scope{}, limit).value_or(rows);
        }
        std::vector<search::SearchHit> hits;
        for (const auto& row : rows)
            hits.push_back(search::hit_from_row(row, words));
        return answers(hits);
    }

    std::vector<Answer> answer(const std::string& query, int64_t limit = 50) {
        search::SearchOptions options;
        options.query = query;
        options.limit = limit;
        auto report = search::search(mail_dir(), options);
        EXPECT_TRUE(report.has_value()) << query.substr(0, 40);
        return answers(report ? report->hits : std::vector<search::SearchHit>{});
    }
};

TEST(LongWordPieces, SpreadFromTheFirstTrigramToTheLastEachOnce) {
    EXPECT_FALSE(search::is_long_word(std::string(16, 'a')));
    EXPECT_TRUE(search::is_long_word(std::string(17, 'a')));
    // Sixteen characters of two bytes each are still sixteen.
    EXPECT_FALSE(search::is_long_word(
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
        "\u00e9"));
    EXPECT_EQ(search::long_word_pieces("abcdefghijklmnopq"),
              (std::vector<std::string>{"abc", "cde", "efg", "ghi", "ijk", "klm", "mno", "opq"}));
    EXPECT_EQ(search::long_word_pieces(std::string(4096, 'a')), std::vector<std::string>{"aaa"});
    const auto greek = search::long_word_pieces(
        "\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad"
        "\u03c1\u03b1\u03c2");
    ASSERT_FALSE(greek.empty());
    EXPECT_EQ(greek.front(), "\u03ba\u03b1\u03bb");
    EXPECT_EQ(greek.back(), "\u03c1\u03b1\u03c2");
    for (const auto& piece : search::long_word_pieces(std::string(3000, 'x') + "yz"))
        EXPECT_EQ(piece.size(), 3u);
    EXPECT_LE(search::long_word_pieces("abcdefghijklmnopqrstuvwxyz0123456789").size(),
              search::kLongWordTrigrams);
}

// The reference: every query's hits, fields and snippets as the whole phrases
// give them, on the shared fixture and on mails made for long words.
TEST_F(LongWords, HitsAreThoseOfTheWholePhrase) {
    write_fixture(mail_dir());
    const std::string sixteen(16, 'q'), seventeen(17, 'q');
    write("at-16", "2025-01-01T00:00:01", "x", "a " + sixteen + " b");
    write("at-17", "2025-01-01T00:00:02", "x", "a " + seventeen + " b");
    write("long", "2025-01-01T00:00:03", "SUPERcalifragilistic",
          "it was SuperCalifragilisticExpialidocious indeed");
    // Every piece of the word, but never the word.
    write("pieces", "2025-01-01T00:00:04", "abc cde efg ghi", "ijk klm mno opq, abcdefghijklmnoXq");
    write("whole", "2025-01-01T00:00:05", "s", "", "see ABCDEFGHIJKLMNOPQ attached");
    write("spread", "2025-01-01T00:00:06", "first Seventeenletterswide here",
          "second eighteenlettersacross there");
    // Greek with its final sigma, which lower-casing and the table fold
    // differently from the capital.
    write("greek", "2025-01-01T00:00:07",
          "\u039a\u0391\u039b\u0397\u039c\u0388\u03a1\u0391"
          "\u039a\u0391\u039b\u0397\u039c\u0388\u03a1\u0391\u03a3 \u03c6\u03af\u03bb\u03bf\u03b9",
          "");
    // Seventeen capital sigmas: lower-cased, the last one is final (U+03C2);
    // the table folds each alike.
    std::string sigmas;
    for (int i = 0; i < 17; ++i)
        sigmas += "\u03a3";
    write("sigmas", "2025-01-01T00:00:11", sigmas + " end", "");
    // Capital I with a dot lower-cases to two characters: the table does not
    // find the lowered word, the LIKE query does.
    write("dotted", "2025-01-01T00:00:08", "\u0130STANBUL\u0130STANBUL\u0130STANBUL", "");
    // KELVIN SIGN and SHARP S.
    write("signs", "2025-01-01T00:00:09", "", "\u212Aelvinkelvinkelvin stra\u1E9Esenstra\u00dfe");
    write("repeats", "2025-01-01T00:00:10", "", std::string(3000, 'z') + "y");

    std::string small_sigmas;
    for (int i = 0; i < 17; ++i)
        small_sigmas += "\u03c3";
    const std::vector<std::string> queries = {
        sixteen,
        seventeen,
        std::string(18, 'q'),
        "supercalifragilisticexpialidocious",
        "SUPERCALIFRAGILISTICEXPIALIDOCIOUS indeed",
        "superCALIFRAGILISTIC",
        "abcdefghijklmnopq",
        "abcdefghijklmnoxq",
        "seventeenletterswide eighteenlettersacross",
        "seventeenletterswide nowhereinthismailbox",
        "\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad"
        "\u03c1\u03b1\u03c2",
        "\u039a\u0391\u039b\u0397\u039c\u0388\u03a1\u0391\u039a\u0391\u039b\u0397\u039c\u0388"
        "\u03a1\u0391\u03a3",
        "\u0130STANBUL\u0130STANBUL",
        sigmas,
        small_sigmas,
        small_sigmas.substr(0, 32) + "\u03c2",
        "istanbulistanbulistanbul",
        "kelvinkelvinkelvin",
        "\u212Aelvinkelvinkelvin",
        "strassenstrasse",
        "stra\u00dfenstra\u00dfe",
        std::string(2999, 'z') + "y",
        std::string(3001, 'z'),
        // Full-text syntax is no syntax in a safe word: operators and column
        // names are letters like any other.
        "ANDORNOTNEARANDORNOT",
        "subjectsubjectsubject",
        // Not safe: the LIKE query answers, as before.
        "supercalifragilistic-expialidocious",
        "\"supercalifragilistic\"*",
        "subject:superCALIFRAGILISTIC",
        // The fixture's own words beside a long one.
        "mango crate supercalifragilisticexpialidocious",
        "report",
        "crimson crate",
    };
    for (const auto& q : queries) {
        EXPECT_EQ(answer(q), phrase_answer(q)) << q.substr(0, 60);
    }
    // The references are no trivial answers.
    EXPECT_EQ(phrase_answer(sixteen).size(), 2u);
    EXPECT_EQ(answer(seventeen), (std::vector<Answer>{{"at-17", "body", "a " + seventeen + " b"}}));
    EXPECT_EQ(answer("abcdefghijklmnopq"),
              (std::vector<Answer>{{"whole", "attachment", "see ABCDEFGHIJKLMNOPQ attached"}}));
    EXPECT_EQ(answer("seventeenletterswide eighteenlettersacross"),
              (std::vector<Answer>{{"spread", "subject", "first Seventeenletterswide here"}}));
    EXPECT_EQ(first_mid(answer("\u0130STANBUL\u0130STANBUL")), "dotted");
    EXPECT_EQ(first_mid(answer("kelvinkelvinkelvin")), "signs");
    EXPECT_EQ(first_mid(answer(small_sigmas)), "sigmas");
    EXPECT_EQ(first_mid(answer(std::string(2999, 'z') + "y")), "repeats");
}

TEST_F(LongWords, OnlyWordsPastTheThresholdAreCheckedRowByRow) {
    write("a", "2025-01-01", "s", std::string(40, 'w') + "-");
    struct Case {
        std::string query;
        bool checked;
    };
    for (const auto& c :
         {Case{std::string(16, 'w'), false}, Case{std::string(17, 'w'), true},
          Case{"www " + std::string(17, 'w'), true}, Case{std::string(17, 'w') + "-", false}}) {
        StatementLog log;
        EXPECT_EQ(mids(reply(mail_dir(), Json{{"query", c.query}}.dump())),
                  std::vector<std::string>{"a"})
            << c.query;
        EXPECT_EQ(log.ran("long_words_in("), c.checked) << c.query;
    }
    // A table of the other tokenizer matches whole tokens: a long word is one
    // token there, asked for whole.
    {
        RawDb db(orvane_store::layout::index_file(mail_dir()));
        ASSERT_TRUE(
            db.exec("DROP TABLE mail_fts; CREATE VIRTUAL TABLE mail_fts USING fts5(mid UNINDEXED, "
                    "subject, body, att_text); INSERT INTO mail_fts(rowid, mid, subject, body, "
                    "att_text) SELECT rowid, mid, subject, body, att_text FROM mail;"));
    }
    StatementLog log;
    EXPECT_EQ(mids(reply(mail_dir(), Json{{"query", std::string(40, 'w')}}.dump())),
              std::vector<std::string>{"a"});
    EXPECT_TRUE(log.ran("MATCH"));
    EXPECT_FALSE(log.ran("long_words_in("));
}

// Few matches, many matches walked newest first, and entries another writer
// placed under rowids of their own: the three ways the table is asked.
TEST_F(LongWords, EveryWayOfAskingGivesTheNewestRowsOfTheWholeWord) {
    const std::string word = "interoperabilityinteroperability";
    for (const int rows : {20, 700}) {
        SCOPED_TRACE(rows);
        fs::remove_all(mail_dir());
        write("seed", "2020-01-01", "s", "");
        {
            // Rows with the word, and as many with each of its trigrams but not
            // the word: its first 31 characters, a blank, its last 31.
            RawDb db(orvane_store::layout::index_file(mail_dir()));
            ASSERT_TRUE(db.exec(
                "WITH RECURSIVE c(n) AS (SELECT 2 UNION ALL SELECT n + 1 FROM c WHERE n < " +
                std::to_string(2 * rows + 1) +
                ") INSERT INTO mail(rowid, mid, direction, ts, subject, body) SELECT n, 'm' || n, "
                "'inbound', printf('2024-05-01T%06d', n * 7919 % 100000), 's', CASE WHEN n % 2 "
                "THEN 'an Interoperabilityinteroperability word' ELSE "
                "'interoperabilityinteroperabilit nteroperabilityinteroperability' END FROM c;"
                "INSERT INTO mail_fts(rowid, mid, subject, body, att_text) SELECT rowid, mid, "
                "subject, body, att_text FROM mail WHERE rowid > 1;"));
        }
        EXPECT_EQ(answer(word, 7), phrase_answer(word, 7));
        EXPECT_EQ(answer(word, 7).size(), 7u);
        EXPECT_EQ(answer(word + " word", 50), phrase_answer(word + " word", 50));
    }
    {
        // Another writer moved the newest entry under a rowid of its own.
        RawDb db(orvane_store::layout::index_file(mail_dir()));
        ASSERT_TRUE(db.exec(
            "INSERT INTO mail_fts(rowid, mid, subject, body, att_text) SELECT 100000, mid, "
            "subject, body, att_text FROM mail_fts WHERE rowid = 3; DELETE FROM mail_fts WHERE "
            "rowid = 3;"));
    }
    StatementLog log;
    EXPECT_EQ(answer(word, 9), phrase_answer(word, 9));
    EXPECT_TRUE(log.ran("WHERE mail_fts MATCH ? AND long_words_in(f.subject"));
}

}  // namespace
}  // namespace store_test
