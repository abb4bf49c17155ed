#pragma once
// The outbound alias index (layout::aliases_file): each sent message id mapped
// to the root of its thread, the newest 512 ids kept.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace orvane_store::alias {

// How many ids the index keeps; recording more evicts the oldest.
inline constexpr std::size_t kMaxAliases = 512;

struct AliasIndex {
    std::map<std::string, std::string> aliases;  // id -> root, byte order
    std::vector<std::string> order;              // oldest first

    // {"aliases": {...}, "order": [...]}, pretty, no final line feed.
    std::string render() const;
    // The object (or the array [aliases, order]); a repeated key, a wrongly
    // typed value or text that is not JSON gives an empty index.
    static AliasIndex parse(std::string_view bytes);
};

}  // namespace orvane_store::alias
