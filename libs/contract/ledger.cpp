/*
 * Fills a template by copying its text and swapping each {name} for the value of the field with
 * that name.
 */
#include "contract/ledger.hpp"

namespace orvane_contract::ledger {

std::string LedgerTemplate::render(std::span<const Field> fields) const {
    std::string out;
    out.reserve(text_.size() + 32);
    std::string_view rest = text_;
    while (true) {
        const size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        out.append(rest.substr(0, open));
        const std::string_view tail = rest.substr(open);
        // The name runs from the first "{" to the next "}", so it may itself
        // hold a "{".
        const size_t close = tail.find('}');
        if (close == std::string_view::npos) {
            out.append(tail);
            return out;
        }
        // For "{id}" close is 3, so the name is the 2 bytes after the brace.
        const std::string_view name = tail.substr(1, close - 1);
        bool replaced = false;
        // The first field with a matching key wins.
        for (const auto& [k, v] : fields) {
            if (k == name) {
                out.append(v);
                replaced = true;
                break;
            }
        }
        if (!replaced) out.append(tail.substr(0, close + 1));
        // Scanning resumes in the template after the closing brace, so braces inside an inserted
        // value are never expanded.
        rest = tail.substr(close + 1);
    }
}

}  // namespace orvane_contract::ledger
