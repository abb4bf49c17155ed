#pragma once
// Splitting a text at every occurrence of one character, as addresses and
// header lists are split: empty pieces are kept for the caller to judge.

#include <string_view>
#include <vector>

namespace orvane_preprocess {

inline std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

}  // namespace orvane_preprocess
