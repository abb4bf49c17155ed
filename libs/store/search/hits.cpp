// Mail search results: hits with their snippets.

#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "base/json.hpp"
#include "base/text.hpp"
#include "store/search/internal.hpp"

namespace orvane_store::search {

namespace {

using orvane_base::Json;

constexpr std::string_view kEllipsis = "\u2026";

bool contains_all(std::string_view lowered, const std::vector<std::string>& words) {
    return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
        return find_word(lowered, w) != std::string_view::npos;
    });
}

std::vector<std::string> recipients(std::string_view to_json) {
    auto value = orvane_base::parse_json(to_json);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> to;
    for (const auto& item : *value) {
        if (!item.is_string()) return {};
        to.push_back(item.get<std::string>());
    }
    return to;
}

// The number of characters of valid UTF-8 text before byte `p` of its
// lower-cased form. Lower-casing can change a character's length (U+0130
// becomes two), so the lowered sizes are added up character by character.
size_t chars_before_lowered_byte(std::string_view text, size_t p) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    size_t lowered = 0, chars = 0;
    while (i < n) {
        const int32_t begin = i;
        U8_FWD_1(bytes, i, n);
        lowered += bytes[begin] < 0x80
                       ? 1
                       : orvane_base::to_lower(text.substr(static_cast<size_t>(begin),
                                                           static_cast<size_t>(i - begin)))
                             .size();
        if (lowered > p) return chars;
        ++chars;
    }
    return chars;
}

// The byte offset of character `c` of valid UTF-8 text, counting from byte
// `from`, which starts character `from_char`; the size when there are fewer.
size_t byte_of_char(std::string_view text, size_t from, size_t from_char, size_t c) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    auto i = static_cast<int32_t>(from);
    for (size_t k = from_char; k < c && i < n; ++k)
        U8_FWD_1(bytes, i, n);
    return static_cast<size_t>(i);
}

// The snippet of well-formed `text` whose lower-cased form is `lower`. Every
// step walks the text at most once, so the work stays linear in its size.
std::string snippet_of(std::string_view text, std::string_view lower,
                       const std::vector<std::string>& words) {
    size_t p = std::string::npos;
    for (const auto& word : words)
        p = std::min(p, find_word(lower, word));
    if (p == std::string::npos) return {};

    const size_t c = chars_before_lowered_byte(text, p);
    const size_t start_char = c < kSnippetReach ? 0 : c - kSnippetReach;
    const size_t start = byte_of_char(text, 0, 0, start_char);
    const size_t end = byte_of_char(text, start, start_char, c + kSnippetReach);

    std::string window(text.substr(start, end - start));
    std::replace(window.begin(), window.end(), '\n', ' ');
    std::string out;
    if (start > 0) out += kEllipsis;
    out += orvane_base::trim(window);
    if (end < text.size()) out += kEllipsis;
    return out;
}

}  // namespace

std::string snippet(std::string_view raw, const std::vector<std::string>& words) {
    // Ill-formed bytes would shift positions between the text and its
    // lower-cased form; work on the repaired text.
    const std::string repaired =
        orvane_base::is_valid_utf8(raw) ? std::string() : orvane_base::lossy_utf8(raw);
    const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
    return snippet_of(text, orvane_base::to_lower(text), words);
}

SearchHit hit_from_row(const Row& row, const std::vector<std::string>& words) {
    SearchHit hit{row.mid,       row.direction,           row.ts, row.subject,
                  row.from_addr, recipients(row.to_json), {},     {},
                  row.thread_id};
    if (words.empty()) return hit;
    const std::array<std::pair<std::string_view, const std::string*>, 3> fields = {{
        {"subject", &row.subject},
        {"body", &row.body},
        {"attachment", &row.att_text},
    }};
    for (const auto& [name, text] : fields) {
        const std::string lower = orvane_base::to_lower(*text);
        if (contains_all(lower, words)) {
            hit.matched_in = name;
            // Well-formed text reuses its lower-cased form; other text is
            // repaired first, which lower-cases differently.
            hit.snippet = orvane_base::is_valid_utf8(*text) ? snippet_of(*text, lower, words)
                                                            : snippet(*text, words);
            return hit;
        }
    }
    // The words are spread over several fields.
    hit.matched_in = "subject";
    hit.snippet = snippet(row.subject, words);
    return hit;
}

}  // namespace orvane_store::search
