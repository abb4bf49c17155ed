// Mail index and search benchmark: builds an index of 100,000 generated mails
// through the real row writer, recording the per-row write cost as it passes
// 1,000, 10,000 and 100,000 mails, then times seven kinds of search against
// the same queries run on one already open connection (the floor).
// Prints one JSON object. Usage: search [work-dir] [--searches-only]; the
// default work dir is a fresh temporary one, removed at the end. With
// --searches-only the index already in work-dir is searched, not rebuilt.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "store/search.hpp"

namespace {

namespace fs = std::filesystem;
namespace search = orvane_store::search;
using Clock = std::chrono::steady_clock;
using orvane_base::Json;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Deterministic mail text: a vocabulary of made-up words with a skewed
// frequency, plus marker words planted at known rates.
class Generator {
  public:
    Generator() : rng_(20240501) {
        std::uniform_int_distribution<int> len(3, 10), letter('a', 'z');
        for (int i = 0; i < 6000; ++i) {
            std::string w;
            const int n = len(rng_);
            for (int k = 0; k < n; ++k)
                w += static_cast<char>(letter(rng_));
            vocab_.push_back(w);
        }
        for (int i = 0; i < 24; ++i) {
            senders_.push_back("sender" + std::to_string(i) + (i == 7 ? ".carol" : "") +
                               "@example" + std::to_string(i % 5) + ".org");
        }
    }

    search::IndexRow mail(int i, int total) {
        search::IndexRow row;
        row.mid = "<" + std::to_string(i) + "." + std::to_string(rng_()) + "@bench.example>";
        row.direction = chance(0.7) ? "inbound" : "outbound";
        // Two years, in the order the mail arrived.
        const long seconds = 2L * 365 * 86400 * i / total;
        row.ts = timestamp(seconds);
        row.subject = words(5 + static_cast<int>(rng_() % 6));
        row.from_addr = senders_[rng_() % senders_.size()];
        row.to_json = "[\"agent@bench.example\",\"" + senders_[rng_() % senders_.size()] + "\"]";
        row.body = paragraph(1500 + static_cast<int>(rng_() % 2500));
        if (chance(0.5)) row.body += " meeting notes follow";  // common keyword
        if (chance(0.2)) row.body += " project status";
        if (chance(0.2)) row.subject += " budget";
        if (i % 10000 == 5000) row.body += " zephyrquartz";  // rare keyword, 10 mails
        if (chance(0.01)) row.body += " q7";                 // short keyword, about 1%
        if (chance(0.3)) row.att_text = paragraph(500 + static_cast<int>(rng_() % 1500));
        row.thread_id = "<t" + std::to_string(i / 4) + "@bench.example>";
        return row;
    }

  private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    std::string words(int n) {
        std::string out;
        for (int k = 0; k < n; ++k) {
            if (k) out += ' ';
            out += word();
        }
        return out;
    }

    std::string word() {
        // Squared uniform: low indexes (common words) come up far more often.
        const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
        return vocab_[static_cast<size_t>(u * u * static_cast<double>(vocab_.size()))];
    }

    std::string paragraph(int bytes) {
        std::string out;
        while (static_cast<int>(out.size()) < bytes) {
            out += word();
            out += (rng_() % 12 == 0) ? ".\n" : " ";
        }
        return out;
    }

    static std::string timestamp(long seconds) {
        // Seconds after 2023-01-01T00:00:00Z; the C library turns them into
        // real calendar dates, so no month arithmetic is written here.
        const time_t t = 1672531200 + seconds;
        struct tm tm {};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
        return buf;
    }

    std::mt19937_64 rng_;
    std::vector<std::string> vocab_;
    std::vector<std::string> senders_;
};

struct Kind {
    const char* name;
    search::SearchOptions options;
};

std::vector<Kind> query_kinds() {
    auto q = [](std::string query) {
        search::SearchOptions o;
        o.query = std::move(query);
        return o;
    };
    search::SearchOptions sender;
    sender.from = "CAROL";
    search::SearchOptions window;
    window.since = "2024-03-01";
    window.until = "2024-03-31";
    return {
        {"rare_keyword", q("zephyrquartz")},
        {"common_keyword", q("meeting")},
        {"two_keywords", q("project budget")},
        {"browse", q("")},
        {"short_keyword_like", q("q7")},
        {"sender_filter", sender},
        {"date_window", window},
    };
}

Json percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double p) {
        return samples[std::min(samples.size() - 1, static_cast<size_t>(p * samples.size()))];
    };
    return Json{{"p50_ms", at(0.50)}, {"p95_ms", at(0.95)}};
}

std::string options_json(const search::SearchOptions& o) {
    Json j = Json::object();
    if (!o.query.empty()) j["query"] = o.query;
    if (!o.since.empty()) j["since"] = o.since;
    if (!o.until.empty()) j["until"] = o.until;
    if (!o.from.empty()) j["from"] = o.from;
    return orvane_base::dump_compact(j);
}

// The search's own queries on an open connection, without opening the index
// or building hits.
size_t floor_query(orvane_store::sqlite::Connection& db, const search::SearchOptions& o) {
    const auto words = search::keywords(o.query);
    const auto scope = *search::Scope::parse(o.scope);
    auto rows = search::query_index(db, words, o, scope, search::kDefaultLimit);
    if ((!rows || rows->empty()) && !words.empty()) {
        rows = search::query_like(db, words, o, scope, search::kDefaultLimit);
    }
    return rows ? rows->size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work;
    if (argc > 1) {
        work = argv[1];
    } else {
        std::string pattern = (fs::temp_directory_path() / "orvane-bench-search-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return 1;
        work = pattern;
    }
    const fs::path mail_dir = work / "mail";
    const bool build = !(argc > 2 && std::string(argv[2]) == "--searches-only");
    if (build) fs::remove_all(mail_dir);

    constexpr int kTotal = 100000;
    constexpr int kWindow = 1000;
    const std::vector<int> checkpoints = {1000, 10000, 100000};
    Generator gen;
    Json writes = Json::object();
    double window_ms = 0;
    const auto build_start = Clock::now();
    for (int i = 0; build && i < kTotal; ++i) {
        const auto row = gen.mail(i, kTotal);
        const auto start = Clock::now();
        auto written = search::index_row(mail_dir, row);
        window_ms += ms_since(start);
        if (!written) {
            std::fprintf(stderr, "write failed: %s\n", written.error().display().c_str());
            return 1;
        }
        if ((i + 1) % kWindow == 0) {
            if (std::find(checkpoints.begin(), checkpoints.end(), i + 1) != checkpoints.end()) {
                // The mean cost of the last 1,000 rows written up to this size.
                writes[std::to_string(i + 1)] = Json{{"per_row_ms", window_ms / kWindow}};
            }
            window_ms = 0;
        }
    }
    const double build_s = ms_since(build_start) / 1000;
    const double ratio = build ? writes["100000"]["per_row_ms"].get<double>() /
                                     writes["1000"]["per_row_ms"].get<double>()
                               : 0;

    constexpr int kRuns = 60;
    constexpr int kWarmup = 5;
    auto db = search::open_index(mail_dir);
    if (!db) return 1;
    Json searches = Json::object();
    for (const auto& kind : query_kinds()) {
        const std::string options = options_json(kind.options);
        std::vector<double> full, floor;
        size_t hits = 0, floor_hits = 0;
        for (int r = 0; r < kRuns + kWarmup; ++r) {
            auto start = Clock::now();
            const std::string reply = search::search_json(mail_dir, options);
            const double t = ms_since(start);
            start = Clock::now();
            floor_hits = floor_query(*db, kind.options);
            const double f = ms_since(start);
            if (r < kWarmup) continue;
            full.push_back(t);
            floor.push_back(f);
            hits = orvane_base::parse_json(reply)->value("count", 0);
        }
        Json s = percentiles(full);
        Json fl = percentiles(floor);
        searches[kind.name] = Json{
            {"options", options},
            {"hits", hits},
            {"search", s},
            {"floor", fl},
            {"floor_hits", floor_hits},
            {"ratio_p50", s["p50_ms"].get<double>() / fl["p50_ms"].get<double>()},
            {"ratio_p95", s["p95_ms"].get<double>() / fl["p95_ms"].get<double>()},
        };
    }

    std::error_code ec;
    const auto db_bytes = fs::file_size(search::index_path(mail_dir), ec);
    Json out{{"mails", kTotal},
             {"build_seconds", build_s},
             {"index_bytes", ec ? 0 : db_bytes},
             {"writes", writes},
             {"write_ratio_100000_to_1000", ratio},
             {"searches_at_100000", searches}};
    std::printf("%s\n", orvane_base::dump_pretty(out).c_str());
    if (argc <= 1) fs::remove_all(work, ec);
    return 0;
}
