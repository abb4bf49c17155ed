#pragma once
// The mailbox the search tests share: three dozen mails over six months,
// inbound and outbound, each with its snapshot file and its index row, plus a
// few mails made for one test each. Helpers read replies and the raw index.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "store/layout.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"
#include "store/tests/fixture.hpp"

namespace store_test {

namespace search = orvane_store::search;
using orvane_base::Json;

struct FixtureMail {
    search::IndexRow row;
    std::string month;  // the snapshot's month directory
};

// 36 plain mails: i = 0..35, month 2024-01..2024-06 (six a month), every
// third one outbound. Subject "Report <i>", body names a colour and a fruit.
inline std::vector<FixtureMail> fixture_mails() {
    const std::vector<std::string> colours = {"crimson", "teal", "amber"};
    const std::vector<std::string> fruits = {"mango", "papaya", "quince", "lychee"};
    const std::vector<std::string> senders = {"Alice@Example.org", "bob@example.org",
                                              "carol@sample.net"};
    std::vector<FixtureMail> out;
    for (int i = 0; i < 36; ++i) {
        const int month = 1 + i / 6;
        const int day = 1 + (i % 6) * 5;
        char ts[32];
        std::snprintf(ts, sizeof ts, "2024-%02d-%02dT%02d:00:00", month, day, 8 + i % 6);
        char month_dir[8];
        std::snprintf(month_dir, sizeof month_dir, "2024%02d", month);
        const bool outbound = i % 3 == 2;
        search::IndexRow row;
        row.mid = "m" + std::to_string(i) + "@fixture";
        row.direction = outbound ? "outbound" : "inbound";
        row.ts = ts;
        row.subject = "Report " + std::to_string(i);
        row.from_addr = outbound ? "agent@fixture" : senders[i % 3];
        row.to_json = R"(["agent@fixture"])";
        row.body = "The " + colours[i % 3] + " crate holds a " + fruits[i % 4] + ".";
        row.att_text = i % 5 == 0 ? "invoice total seventeen" : "";
        row.thread_id = "t" + std::to_string(i / 2);
        out.push_back({row, month_dir});
    }
    return out;
}

// The snapshot JSON of a row, in the shape the recording writes.
inline std::string snapshot_json(const search::IndexRow& row) {
    Json snap{{"subject", row.subject},
              {"body", row.body},
              {row.direction == "outbound" ? "from" : "sender", row.from_addr},
              {row.direction == "outbound" ? "sent_at" : "ts", row.ts}};
    if (!row.att_text.empty()) {
        snap["attachments_md"] = Json::array({Json{{"name", "a.txt"}, {"text", row.att_text}}});
    }
    return orvane_base::dump_compact(snap);
}

inline fs::path snapshot_file(const fs::path& mail_dir, const FixtureMail& m) {
    return mail_dir / m.month /
           ((m.row.direction == "outbound" ? "out-" : "in-") + m.row.mid + ".json");
}

// Writes the snapshots and index rows of every fixture mail.
inline void write_fixture(const fs::path& mail_dir, bool with_index = true) {
    for (const auto& m : fixture_mails()) {
        spit(snapshot_file(mail_dir, m), snapshot_json(m.row));
        if (with_index) {
            auto written = search::index_row(mail_dir, m.row);
            ASSERT_TRUE(written.has_value()) << written.error().display();
        }
    }
}

inline Json reply(const fs::path& mail_dir, const std::string& options) {
    auto parsed = orvane_base::parse_json(search::search_json(mail_dir, options));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(Json());
}

inline std::vector<std::string> mids(const Json& r) {
    std::vector<std::string> out;
    for (const auto& hit : r["results"])
        out.push_back(hit["mid"].get<std::string>());
    return out;
}

// The fixture mailbox, built once for the tests of a suite that only read it.
class SharedMailbox : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "orvane-search-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root() = pattern;
        write_fixture(mail_dir());
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(root(), ec);
    }
    static fs::path& root() {
        static fs::path path;
        return path;
    }
    static fs::path mail_dir() { return root() / "mail"; }
};

// A raw connection to an index file, for looking behind the module's back.
class RawDb {
  public:
    explicit RawDb(const fs::path& path) { sqlite3_open(path.c_str(), &db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    ~RawDb() { sqlite3_close_v2(db_); }

    bool exec(const std::string& sql) {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The first column of every row, as text.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return {"<error>"};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::string one(const std::string& sql) {
        auto all = column(sql);
        return all.empty() ? "<none>" : all.front();
    }
    sqlite3* handle() { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// Records the statements that every connection opened while it lives runs,
// by hooking each new connection of the process.
class StatementLog {
  public:
    StatementLog() {
        active() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::hook));
    }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;
    ~StatementLog() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::hook));
        active() = nullptr;
    }
    bool ran(const std::string& part) const {
        for (const auto& s : statements) {
            if (s.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> statements;

  private:
    static StatementLog*& active() {
        static StatementLog* log = nullptr;
        return log;
    }
    static int trace(unsigned, void*, void* p, void*) {
        if (active() != nullptr) {
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
            if (sql != nullptr) active()->statements.emplace_back(sql);
        }
        return 0;
    }
    static int hook(sqlite3* db, const char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementLog::trace, nullptr);
        return SQLITE_OK;
    }
};

}  // namespace store_test
