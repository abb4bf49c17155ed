/*
 * Keeps the alias index on disk and bounded. Store::record_alias loads the file, changes the index
 * in memory, evicts what exceeds the limit and writes the whole file back, while load_aliases
 * serves plain reads. An index has two parts that must change together: the map gives the root of
 * an id, and the order list decides which id is evicted next. A file that cannot be read or parsed
 * counts as an empty index.
 */
#include "store/alias.hpp"

#include <algorithm>
#include <mutex>

#include "ident/message_id.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"
#include "store/private_write.hpp"
#include "store/store.hpp"

namespace orvane_store {

namespace fs = std::filesystem;
using orvane_base::Json;

namespace alias {

namespace {

// Fills the index as it goes, so on false it may hold some of the entries; parse then discards the
// whole index.
bool read_aliases(const Json& value, AliasIndex& into) {
    if (!value.is_object()) return false;
    for (const auto& [id, root] : value.items()) {
        if (!root.is_string()) return false;
        into.aliases[id] = root.get<std::string>();
    }
    return true;
}

bool read_order(const Json& value, AliasIndex& into) {
    if (!value.is_array()) return false;
    for (const auto& id : value) {
        if (!id.is_string()) return false;
        into.order.push_back(id.get<std::string>());
    }
    return true;
}

}  // namespace

std::string AliasIndex::render() const {
    Json by_id = Json::object();
    // The ids of a std::map are unique and already in byte order, so each is
    // appended without the key search that makes a keyed insert linear.
    auto& members = static_cast<Json::object_t::Container&>(by_id.get_ref<Json::object_t&>());
    members.reserve(aliases.size());
    for (const auto& [id, root] : aliases)
        members.emplace_back(id, root);
    Json out = Json::object();
    out["aliases"] = std::move(by_id);
    out["order"] = order;
    return orvane_base::dump_pretty(out);
}

AliasIndex AliasIndex::parse(std::string_view bytes) {
    const auto value = orvane_base::parse_json(bytes, orvane_base::DuplicateKeys::refuse);
    if (!value) return {};
    AliasIndex index;
    bool ok = true;
    if (value->is_object()) {
        // A missing "aliases" or "order" leaves that part empty and is no error; only a wrongly
        // typed one is.
        if (const auto it = value->find("aliases"); it != value->end()) {
            ok = read_aliases(*it, index);
        }
        if (const auto it = value->find("order"); ok && it != value->end()) {
            ok = read_order(*it, index);
        }
    } else if (value->is_array() && value->size() <= 2) {
        // The array may be short: [] gives an empty index and [{...}] gives aliases without an
        // order.
        if (value->size() > 0) ok = read_aliases((*value)[0], index);
        if (ok && value->size() > 1) ok = read_order((*value)[1], index);
    } else {
        ok = false;
    }
    return ok ? index : AliasIndex{};
}

}  // namespace alias

fs::path Store::alias_path() const {
    return layout::aliases_file(root);
}

alias::AliasIndex Store::load_aliases() const {
    const auto bytes = read_whole(alias_path(), kSmallFileMax);
    if (!bytes) return {};
    return alias::AliasIndex::parse(*bytes);
}

std::expected<bool, StoreError> Store::record_alias(std::string_view message_id,
                                                    std::string_view root_id) const {
    const std::string id = orvane_ident::message_id::bare(message_id);
    // An id that is empty once bared is not recorded: the result is false, not an error, and the
    // file is left alone.
    if (id.empty()) return false;
    std::string target = orvane_ident::message_id::bare(root_id);
    // Without a root the message is taken as the root of its own thread.
    if (target.empty()) target = id;

    // Each recording rewrites the whole file: two threads of this process
    // recording at once would otherwise each drop the other's entry.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);

    alias::AliasIndex index = load_aliases();
    index.aliases[id] = target;
    // Dropped from its old place before being appended, so an id recorded again becomes the newest
    // and is listed once.
    std::erase(index.order, id);
    index.order.push_back(id);
    if (index.order.size() > alias::kMaxAliases) {
        // With 513 ids listed and a limit of 512, cut lies one past the beginning and only the
        // oldest id goes.
        const auto cut = index.order.begin() +
                         static_cast<std::ptrdiff_t>(index.order.size() - alias::kMaxAliases);
        // Copied out first, because the erase on the next line removes these strings, which are
        // still needed to find their map entries.
        std::vector<std::string> evicted(index.order.begin(), cut);
        index.order.erase(index.order.begin(), cut);
        for (const auto& old : evicted) {
            // A hand-edited file may list an id twice; a newer listing keeps it.
            if (std::find(index.order.begin(), index.order.end(), old) == index.order.end()) {
                index.aliases.erase(old);
            }
        }
    }
    if (auto made = create_private_dirs(root); !made) return std::unexpected(made.error());
    if (auto written = write_private(alias_path(), index.render()); !written) {
        return std::unexpected(written.error());
    }
    return true;
}

}  // namespace orvane_store
