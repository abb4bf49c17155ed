// Benchmark of filling an index that lost its rows from the snapshots. Writes
// N snapshots (10,000 by default, a tenth of them sent mail, over twelve
// months), then times the open that finds the index empty and fills it,
// beside its two floors: reading every snapshot as the fill does, and
// writing the same rows straight into the two tables in one transaction on
// an open connection. Then the cost of the test on every open of an index
// that holds mail: the open itself beside the one query that tests it.
// Prints one JSON object. Usage: refill [--snapshots N]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "store/layout.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
namespace search = orvane_store::search;
using orvane_base::Json;
using orvane_bench::best_ms;
using orvane_bench::figure;
using orvane_bench::median_us;

// Snapshots in the shape the recording and the send write them, bodies of
// 1.5 to 4 KB of made-up words.
void write_snapshots(const fs::path& mail_dir, int n) {
    std::mt19937 rng(20240501);
    std::uniform_int_distribution<int> len(3, 10), letter('a', 'z');
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        for (int k = len(rng); k > 0; --k)
            w += static_cast<char>(letter(rng));
        words.push_back(w);
    }
    const auto text = [&](size_t bytes) {
        std::string out;
        while (out.size() < bytes)
            out += words[rng() % words.size()] + " ";
        return out;
    };
    for (int i = 0; i < n; ++i) {
        char month[16], ts[40];
        std::snprintf(month, sizeof month, "2024%02d", 1 + i * 12 / n);
        std::snprintf(ts, sizeof ts, "2024-%02d-%02dT10:00:00", 1 + i * 12 / n, 1 + i % 28);
        const bool sent = i % 10 == 9;
        const std::string id = std::to_string(i) + "." + std::to_string(rng()) + "@bench.example";
        Json doc = Json::object();
        doc["message_id"] = sent ? "<" + id + ">" : id;
        doc["subject"] = text(40);
        doc[sent ? "sender" : "from"] = "sender" + std::to_string(i % 200) + "@example.org";
        doc["body"] = text(1500 + rng() % 2500);
        doc[sent ? "sent_at" : "ts"] = ts;
        const fs::path path = mail_dir / month / ((sent ? "out-" : "in-") + id + ".json");
        fs::create_directories(path.parent_path());
        std::ofstream(path) << orvane_base::dump_pretty(doc);
    }
}

void remove_index(const fs::path& mail_dir) {
    const fs::path index = orvane_store::layout::index_file(mail_dir);
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(index.string() + suffix, ec);
}

// The rows written straight in: plain inserts, no test of what stands.
void write_directly(const fs::path& mail_dir, const std::vector<search::Row>& rows) {
    auto db = search::open_index(mail_dir);
    if (!db) return;
    (void)db->exec("BEGIN IMMEDIATE;");
    for (const auto& r : rows) {
        (void)db->run(
            "INSERT INTO mail(mid, direction, ts, subject, from_addr, to_json, body, att_text, "
            "thread_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            {r.mid, r.direction, r.ts, r.subject, r.from_addr, r.to_json, r.body, r.att_text,
             r.thread_id});
        (void)db->run("INSERT INTO mail_fts(mid, subject, body, att_text) VALUES(?1, ?2, ?3, ?4)",
                      {r.mid, r.subject, r.body, r.att_text});
    }
    (void)db->exec("COMMIT;");
}

}  // namespace

int main(int argc, char** argv) {
    int n = 10000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--snapshots") n = std::stoi(argv[i + 1]);
    std::string pattern = (fs::temp_directory_path() / "orvane-refill-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path work = pattern;
    const fs::path mail_dir = work / "mail";
    const fs::path plain_dir = work / "plain";
    write_snapshots(mail_dir, n);

    std::vector<search::Row> rows;
    const double read_ms = best_ms(3, [&] {
        rows.clear();
        search::each_snapshot_row(mail_dir, [&](const search::Row& r) {
            rows.push_back(r);
            return true;
        });
    });
    const double direct_ms = best_ms(3, [&] {
        fs::remove_all(plain_dir);
        write_directly(plain_dir, rows);
    });
    int64_t filled = 0;
    const double fill_ms = best_ms(3, [&] {
        remove_index(mail_dir);
        auto db = search::open_index(mail_dir);
        if (db) filled = db->query_int("SELECT COUNT(*) FROM mail", {})->value_or(0);
    });

    // An index that holds mail: every open tests it with one query.
    const double open_us = median_us(2000, [&] { (void)search::open_index(mail_dir); });
    auto db = search::open_index(mail_dir);
    if (!db) return 1;
    const double test_us =
        median_us(2000, [&] { (void)db->query_int("SELECT EXISTS(SELECT 1 FROM mail)", {}); });

    Json out{{"snapshots", n},
             {"rows_filled", filled},
             {"fill_vs_direct_write", figure(fill_ms, direct_ms)},
             {"fill_vs_read_and_direct_write", figure(fill_ms, read_ms + direct_ms)},
             {"read_snapshots_ms", read_ms},
             {"write_rows_directly_ms", direct_ms},
             {"open_of_an_index_holding_mail_us", open_us},
             {"its_test_for_lost_rows_us", test_us},
             {"test_share_of_the_open", open_us > 0 ? test_us / open_us : 0}};
    std::puts(out.dump(2).c_str());
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
