// The agent's mail search without an index: any options text gets one JSON
// reply, from the checks of the query, scope and dates or from the scan
// that stands in for the index, and a query past its limits is refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "check.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"

namespace {

using orvane_fuzz::fail;
namespace search = orvane_store::search;
using orvane_base::Json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A mail directory below a file: no index can be opened or made there.
    const std::string reply = search::search_json("/dev/null/mail", text);
    const auto parsed = orvane_base::parse_json(reply);
    if (!parsed || !parsed->is_object()) fail("reply is not JSON", reply);

    const auto options = search::read_options(text);
    if (!options) return 0;
    const auto words = search::keywords(options->query);
    if (options->query.size() <= search::kMaxQueryBytes && words.size() <= search::kMaxQueryWords) {
        (void)search::filters(*options,
                              search::Scope::parse(options->scope).value_or(search::Scope{}));
        search::Row row;
        row.mid = "m";
        row.subject = options->from;
        row.body = orvane_base::to_lower(options->query);
        row.to_json = options->scope;
        const auto hit = search::hit_from_row(row, words);
        // Every keyword is found where a plain search finds it, long ones too.
        for (const auto& word : words) {
            if (search::find_word(row.body, word) != std::string_view(row.body).find(word))
                fail("find_word", word);
        }
        (void)hit;
        return 0;
    }
    // Past a limit: refused before anything is read.
    const auto refused = search::search("/dev/null/mail", *options);
    if (refused || refused.error().kind != search::SearchQueryError::InvalidQuery)
        fail("a query past its limits was taken", reply);
    return 0;
}
