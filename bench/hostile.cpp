// Benchmark of the inputs that once took minutes: many anchor pairs, a query
// of one word repeated thousands of times, a long keyword against a large
// mail. Each figure stands beside its floor, the work any answer must do:
// the anchor ids alone, the same search with the word once, one pass of the
// library search over the text; the long keywords beside a 16-byte one.
// Prints one JSON object. Usage: hostile.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "ident/ident.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
namespace search = orvane_store::search;
using orvane_base::Json;
using orvane_bench::best_ms;
using orvane_bench::figure;

Json anchors() {
    Json out = Json::object();
    for (const int n : {1000, 10000, 100000}) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (int i = 0; i < n; ++i)
            pairs.emplace_back("User" + std::to_string(i) + "@x", "/ws/" + std::to_string(i));
        size_t sink = 0;
        const double floor_ms = best_ms(3, [&] {
            for (const auto& [e, a] : pairs)
                sink += orvane_ident::anchor_id(e, a).size();
        });
        const double ms = best_ms(3, [&] { sink += orvane_ident::anchor_header(pairs).size(); });
        out[std::to_string(n) + "_pairs"] = figure(ms, floor_ms);
        if (sink == 0) std::puts("");
    }
    return out;
}

Json searches(const fs::path& mail_dir) {
    // One mail of about 1 MB whose words all start alike.
    std::string body;
    while (body.size() < 1000000)
        body += "aaaaaaaab ";
    body += "needle";
    search::IndexRow row{"big", "inbound", "2024-05-01T10:00:00", "large", "a@b", "[]", body,
                         "",    ""};
    (void)search::index_row(mail_dir, row);
    std::string repeated;
    for (int i = 0; i < 1500; ++i)
        repeated += "needle ";
    const std::string once = Json{{"query", "needle"}}.dump();
    const std::string many = Json{{"query", repeated}}.dump();
    // Keywords that almost match everywhere in the text, none found: the
    // longest asked of the index as one phrase of its trigrams, and two past
    // that, asked for a few of their trigrams and checked row by row.
    const std::string long_word = std::string(4096, 'a');
    const auto query_of = [](size_t n) { return Json{{"query", std::string(n, 'a')}}.dump(); };
    const std::string lower = orvane_base::to_lower(body);
    size_t sink = 0;
    Json out = Json::object();
    const auto searched = [&](const std::string& options) {
        return best_ms(3, [&] { sink += search::search_json(mail_dir, options).size(); });
    };
    const double once_ms = searched(once);
    out["repeated_word_1500_times"] = figure(searched(many), once_ms);
    out["long_keyword_snippet"] =
        figure(best_ms(3, [&] { sink += search::snippet(body, {long_word}).size(); }),
               best_ms(3, [&] { sink += lower.find('x'); }));
    const double word_16_ms = searched(query_of(16));
    out["keyword_16_bytes_search"] = figure(word_16_ms, once_ms);
    out["keyword_4KiB_search"] = figure(searched(query_of(4096)), word_16_ms);
    out["keyword_16KiB_search"] = figure(searched(query_of(16 * 1024)), word_16_ms);
    if (sink == 0) std::puts("");
    return out;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "orvane-hostile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path work = pattern;
    Json out{{"anchor_header", anchors()}, {"search", searches(work / "mail")}};
    std::puts(out.dump(2).c_str());
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
