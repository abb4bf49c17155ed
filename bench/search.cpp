// Mail index and search benchmark. Generates mails (200 senders, words drawn
// from a Zipf distribution), writes every one through the real row writer,
// recording the per-row cost of the first and the last 1,000 rows, then times
// each kind of search against the same statements run on one already open
// connection (the floor) and on a connection opened for them. With --maildir
// the same mails are also written as a Maildir, for a peer indexer to ingest
// and query (bench/run-search). Prints one JSON object.
//
// Usage: search [--mails N] [--maildir DIR] [--searches-only] [--only KIND]
//               [work-dir]
//   N defaults to 20,000. The default work dir is a fresh temporary one,
//   removed at the end. With --searches-only the index already in work-dir is
//   searched, not rebuilt.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
using orvane_bench::Clock;
using orvane_bench::ms_since;

// Deterministic mail text: a vocabulary of made-up words drawn with Zipf's
// law (the word of rank r about 1/r as often as the first), plus marker words
// planted at known rates.
class Generator {
  public:
    static constexpr int kVocabulary = 6000;
    static constexpr int kSenders = 200;

    Generator() : rng_(20240501) {
        std::uniform_int_distribution<int> len(3, 10), letter('a', 'z');
        std::vector<double> weights;
        for (int i = 0; i < kVocabulary; ++i) {
            std::string w;
            const int n = len(rng_);
            for (int k = 0; k < n; ++k)
                w += static_cast<char>(letter(rng_));
            vocab_.push_back(w);
            weights.push_back(1.0 / (i + 1));
        }
        zipf_ = std::discrete_distribution<int>(weights.begin(), weights.end());
        // Four senders in two hundred carry the name the sender filter asks
        // for, as a word of its own, so that a peer's word index finds it too.
        for (int i = 0; i < kSenders; ++i) {
            senders_.push_back((i % 50 == 7 ? "carol.sender" : "sender") + std::to_string(i) +
                               "@example" + std::to_string(i % 5) + ".org");
        }
    }

    search::IndexRow mail(int i, int total) {
        search::IndexRow row;
        row.mid = "<" + std::to_string(i) + "." + std::to_string(rng_()) + "@bench.example>";
        row.direction = chance(0.7) ? "inbound" : "outbound";
        // Two years, in the order the mail arrived.
        const long seconds = 2L * 365 * 86400 * i / total;
        row.ts = timestamp(seconds, "%Y-%m-%dT%H:%M:%S");
        row.subject = words(5 + static_cast<int>(rng_() % 6));
        row.from_addr = senders_[rng_() % senders_.size()];
        to_ = senders_[rng_() % senders_.size()];
        row.to_json = "[\"agent@bench.example\",\"" + to_ + "\"]";
        row.body = paragraph(1500 + static_cast<int>(rng_() % 2500));
        if (chance(0.5)) row.body += " meeting notes follow";  // common keyword
        if (chance(0.2)) row.body += " project status";
        if (chance(0.2)) row.subject += " budget";
        if (i % 2000 == 1000) row.body += " zephyrquartz";  // rare keyword, 1 in 2,000
        if (chance(0.01)) row.body += " q7";                // short keyword, about 1%
        if (chance(0.3)) row.att_text = paragraph(500 + static_cast<int>(rng_() % 1500));
        row.thread_id = "<t" + std::to_string(i / 4) + "@bench.example>";
        date_ = timestamp(seconds, "%a, %d %b %Y %H:%M:%S +0000");
        return row;
    }

    // The last mail as a message file: the body and the attachment text as
    // two inline text parts, so that a peer indexes the same words.
    std::string message(const search::IndexRow& row) const {
        std::string m = "From: " + row.from_addr + "\nTo: agent@bench.example, " + to_ +
                        "\nSubject: " + row.subject + "\nDate: " + date_ +
                        "\nMessage-ID: " + row.mid + "\nMIME-Version: 1.0\n";
        if (row.att_text.empty()) {
            return m + "Content-Type: text/plain; charset=utf-8\n\n" + row.body + "\n";
        }
        return m + "Content-Type: multipart/mixed; boundary=\"=-b-=\"\n\n--=-b-=\n" +
               "Content-Type: text/plain; charset=utf-8\n\n" + row.body +
               "\n--=-b-=\nContent-Type: text/plain; charset=utf-8\n\n" + row.att_text +
               "\n--=-b-=--\n";
    }

  private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    std::string words(int n) {
        std::string out;
        for (int k = 0; k < n; ++k) {
            if (k) out += ' ';
            out += vocab_[static_cast<size_t>(zipf_(rng_))];
        }
        return out;
    }

    std::string paragraph(int bytes) {
        std::string out;
        while (static_cast<int>(out.size()) < bytes) {
            out += vocab_[static_cast<size_t>(zipf_(rng_))];
            out += (rng_() % 12 == 0) ? ".\n" : " ";
        }
        return out;
    }

    static std::string timestamp(long seconds, const char* format) {
        // Seconds after 2023-01-01T00:00:00Z; the C library turns them into
        // real calendar dates, so no month arithmetic is written here.
        const time_t t = 1672531200 + seconds;
        struct tm tm {};
        gmtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, format, &tm);
        return buf;
    }

    std::mt19937_64 rng_;
    std::vector<std::string> vocab_;
    std::discrete_distribution<int> zipf_;
    std::vector<std::string> senders_;
    std::string to_, date_;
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
        {"sender_filter", sender},
        {"browse", q("")},
        {"date_window", window},
        // The trigram index finds parts of words, which a word index cannot.
        {"substring_keyword", q("ephyrquar")},
        {"short_keyword_like", q("q7")},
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
size_t floor_query(orvane_store::search::sqlite::Connection& db, const search::SearchOptions& o) {
    const auto words = search::keywords(o.query);
    const auto scope = *search::Scope::parse(o.scope);
    auto rows = search::query_index(db, words, o, scope, search::kDefaultLimit);
    if ((!rows || rows->empty()) && !words.empty()) {
        rows = search::query_like(db, words, o, scope, search::kDefaultLimit);
    }
    return rows ? rows->size() : 0;
}

struct Args {
    int mails = 20000;
    fs::path maildir;
    bool searches_only = false;
    std::string only;  // one query kind, for profiling
    fs::path work;
};

bool parse_args(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mails" && i + 1 < argc) {
            args.mails = std::stoi(argv[++i]);
        } else if (a == "--maildir" && i + 1 < argc) {
            args.maildir = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            args.only = argv[++i];
        } else if (a == "--searches-only") {
            args.searches_only = true;
        } else if (!a.starts_with("--") && args.work.empty()) {
            args.work = a;
        } else {
            return false;
        }
    }
    return args.mails >= 1000 && args.mails % 1000 == 0;
}

bool write_message(const fs::path& maildir, int i, const std::string& text) {
    std::ofstream out(maildir / "cur" / (std::to_string(i) + ".bench:2,S"), std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!parse_args(argc, argv, args)) {
        std::fprintf(stderr,
                     "usage: search [--mails N (a multiple of 1000)] [--maildir DIR] "
                     "[--searches-only] [--only KIND] [work-dir]\n");
        return 2;
    }
    const bool temporary = args.work.empty();
    if (temporary) {
        std::string pattern = (fs::temp_directory_path() / "orvane-bench-search-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return 1;
        args.work = pattern;
    }
    const fs::path mail_dir = args.work / "mail";
    const bool build = !args.searches_only;
    if (build) fs::remove_all(mail_dir);
    if (build && !args.maildir.empty()) {
        fs::remove_all(args.maildir);
        for (const char* sub : {"cur", "new", "tmp"})
            fs::create_directories(args.maildir / sub);
    }

    constexpr int kWindow = 1000;
    Generator gen;
    Json writes = Json::object();
    double window_ms = 0, ingest_ms = 0;
    for (int i = 0; build && i < args.mails; ++i) {
        const auto row = gen.mail(i, args.mails);
        if (!args.maildir.empty() && !write_message(args.maildir, i, gen.message(row))) {
            std::fprintf(stderr, "cannot write the maildir\n");
            return 1;
        }
        const auto start = Clock::now();
        auto written = search::index_row(mail_dir, row);
        const double t = ms_since(start);
        window_ms += t;
        ingest_ms += t;
        if (!written) {
            std::fprintf(stderr, "write failed: %s\n", written.error().display().c_str());
            return 1;
        }
        if ((i + 1) % kWindow == 0) {
            if (i + 1 == kWindow || i + 1 == args.mails) {
                // The mean cost of the last 1,000 rows written up to this size.
                writes[std::to_string(i + 1)] = Json{{"per_row_ms", window_ms / kWindow}};
            }
            window_ms = 0;
        }
    }
    const std::string last = std::to_string(args.mails);
    const double ratio = build ? writes[last]["per_row_ms"].get<double>() /
                                     writes["1000"]["per_row_ms"].get<double>()
                               : 0;

    constexpr int kRuns = 60;
    constexpr int kWarmup = 5;
    auto db = search::open_index(mail_dir);
    if (!db) return 1;
    Json searches = Json::object();
    for (const auto& kind : query_kinds()) {
        if (!args.only.empty() && args.only != kind.name) continue;
        const std::string options = options_json(kind.options);
        std::vector<double> full, floor, opened;
        size_t hits = 0, floor_hits = 0;
        for (int r = 0; r < kRuns + kWarmup; ++r) {
            auto start = Clock::now();
            const std::string reply = search::search_json(mail_dir, options);
            const double t = ms_since(start);
            start = Clock::now();
            floor_hits = floor_query(*db, kind.options);
            const double f = ms_since(start);
            // The same statements on a connection opened for them, as every
            // call must: what the search adds beyond it is hits and JSON.
            start = Clock::now();
            if (auto fresh = search::open_index(mail_dir)) (void)floor_query(*fresh, kind.options);
            const double o = ms_since(start);
            if (r < kWarmup) continue;
            full.push_back(t);
            floor.push_back(f);
            opened.push_back(o);
            hits = orvane_base::parse_json(reply)->value("count", 0);
        }
        Json s = percentiles(full);
        Json fl = percentiles(floor);
        searches[kind.name] = Json{
            {"options", options},
            {"hits", hits},
            {"search", s},
            {"floor", fl},
            {"floor_on_a_new_connection", percentiles(opened)},
            {"floor_hits", floor_hits},
            {"ratio_p50", s["p50_ms"].get<double>() / fl["p50_ms"].get<double>()},
            {"ratio_p95", s["p95_ms"].get<double>() / fl["p95_ms"].get<double>()},
        };
    }

    std::error_code ec;
    const auto db_bytes = fs::file_size(orvane_store::layout::index_file(mail_dir), ec);
    Json out{{"mails", args.mails},
             {"ingest_seconds", ingest_ms / 1000},
             {"index_bytes", ec ? 0 : db_bytes},
             {"writes", writes},
             {"write_ratio_last_to_first", ratio},
             {"searches", searches}};
    std::printf("%s\n", orvane_base::dump_pretty(out).c_str());
    if (temporary) fs::remove_all(args.work, ec);
    return 0;
}
