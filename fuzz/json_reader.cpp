// The JSON reader in each duplicate-key mode, refusing or nulling what it
// cannot hold, against the slower reader it falls back to: for every text
// both give the same value (down to the kind of each number and the order of
// keys) or the same failure, and a failure holds nothing of the text but a
// repeated key's name. A text read whole is read alike when the reader would
// null what it cannot hold, and nothing it gives is nested past its bound.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "check.hpp"

namespace {

using orvane_base::DuplicateKeys;
using orvane_base::Json;
using orvane_base::Unheld;
using orvane_fuzz::fail;

bool same(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            if (a.size() != b.size()) return false;
            for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
                if (i.key() != j.key() || !same(i.value(), j.value())) return false;
            }
            return true;
        }
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!same(a[i], b[i])) return false;
            }
            return true;
        }
        case Json::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            return x == y && std::signbit(x) == std::signbit(y);
        }
        default:
            return a == b;
    }
}

// The words the reader's failure texts are made of: its own and those of
// nlohmann's lexer and parser, which never quote the text once "last read"
// is cut. A word outside this list would be a piece of the input.
bool known_word(std::string_view word) {
    static const std::string words =
        " syntax error while parsing value object key separator array - unexpected expected"
        " invalid literal number string comment expecting or after missing closing BOM must be"
        " if given 0xEF 0xBB 0xBF digit exponent sign followed by 4 hex digits control character"
        " escaped to forbidden backslash ill-formed UTF-8 byte quote surrogate U+D800..U+DBFF"
        " U+DC00..U+DFFF follow overflow nesting deeper than 512 levels JSON end of input true"
        " false null a <end input> <uninitialized> <parse error> <U+XXXX> unknown token ";
    return words.find(" " + std::string(word) + " ") != std::string::npos;
}

void check_failure(const std::string& failure) {
    if (failure.starts_with("duplicate field `") && failure.ends_with("`")) return;
    constexpr std::string_view kPlace = "parse error at line ";
    if (!failure.starts_with(kPlace)) fail("failure without its place", failure);
    const std::size_t colon = failure.find(": ");
    if (colon == std::string::npos) fail("failure without a reason", failure);
    std::string reason = failure.substr(colon + 2);
    // Control characters are named by code and name, e.g. "U+001F (US)".
    for (std::size_t at = reason.find("U+00"); at != std::string::npos;
         at = reason.find("U+00", at)) {
        reason.replace(at, 6, "<U+XXXX>");
    }
    // Tokens are named in quotes: "unexpected '}'; expected '[', '{', or a literal".
    for (const std::string_view token : {"'['", "'{'", "']'", "'}'", "':'", "','", "'/'", "'*'",
                                         "'*/'", "'+'", "'-'", "'.'", "'\\u'"}) {
        for (std::size_t at = reason.find(token); at != std::string::npos; at = reason.find(token))
            reason.replace(at, token.size(), " ");
    }
    std::size_t start = 0;
    while (start < reason.size()) {
        std::size_t stop = reason.find_first_of(" ;:(),", start);
        if (stop == std::string::npos) stop = reason.size();
        const std::string_view word(reason.data() + start, stop - start);
        // Escapes name the control character's own two-letter form.
        const bool escape = word.starts_with("\\u00") || (word.size() == 2 && word[0] == '\\');
        const bool name = word.size() <= 3 && std::all_of(word.begin(), word.end(), [](char c) {
                              return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                          });
        if (!word.empty() && !escape && !name && !known_word(word)) fail("unknown word", failure);
        start = stop + 1;
    }
}

// The levels of arrays and objects, counted without recursion.
int depth_of(const Json& value) {
    int deepest = 0;
    std::vector<std::pair<const Json*, int>> todo{{&value, 0}};
    while (!todo.empty()) {
        const auto [at, above] = todo.back();
        todo.pop_back();
        if (!at->is_structured()) continue;
        deepest = std::max(deepest, above + 1);
        for (const auto& item : *at)
            todo.emplace_back(&item, above + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const DuplicateKeys mode :
         {DuplicateKeys::keep_last, DuplicateKeys::refuse, DuplicateKeys::refuse_outermost}) {
        std::optional<Json> whole;
        for (const Unheld unheld : {Unheld::refuse, Unheld::as_null}) {
            const auto fast = orvane_base::parse_json(text, mode, unheld);
            const auto exact = orvane_base::parse_json_exact(text, mode, unheld);
            if (fast.has_value() != exact.has_value()) {
                fail("one reader refused", fast ? exact.error() : fast.error());
            }
            if (fast) {
                if (!same(*fast, *exact))
                    fail("different values", orvane_base::dump_compact(*exact));
                // What is read is written back and read again as the same value.
                const auto again =
                    orvane_base::parse_json(orvane_base::dump_compact(*fast), mode, unheld);
                // (numbers compared by value: "-0" reads as a signed zero and is written "0").
                if (!again || *again != *fast)
                    fail("no round trip", orvane_base::dump_compact(*fast));
                if (depth_of(*fast) > orvane_base::kMaxJsonDepth) fail("nested past the bound");
                if (unheld == Unheld::refuse) {
                    whole = *fast;
                } else if (whole && !same(*whole, *fast)) {
                    fail("read differently when nulling", orvane_base::dump_compact(*fast));
                }
            } else {
                if (fast.error() != exact.error())
                    fail("different failures", fast.error() + " | " + exact.error());
                if (unheld == Unheld::as_null && whole) fail("refused when nulling", fast.error());
                check_failure(fast.error());
            }
        }
    }
    return 0;
}
