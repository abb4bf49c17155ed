#include "store/meta.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "ident/message_id.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"
#include "store/names.hpp"
#include "store/private_write.hpp"

namespace orvane_store::meta {

namespace fs = std::filesystem;
using orvane_base::Json;

namespace {

// The member naming a record's id.
constexpr std::string_view kOwnerKey = "message_id";

// Bytes of the first `count` characters of `text`; a stray byte counts as one.
size_t prefix_chars(std::string_view text, size_t count) {
    // Each step takes one lead byte and then its continuation bytes, so "éa" with count 2 gives 3
    // bytes.
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && orvane_base::is_utf8_continuation(text[i]))
            ++i;
    }
    return i;
}

// What one more reference adds to a pretty record: ",", a line feed, the
// indent of an array element, and its JSON text.
constexpr std::size_t kElementOverhead = 2 + 4;

// `refs` cut so that `record` with them stays within kSmallFileMax: the first,
// then the newest that fit. The first alone when even that passes the limit.
std::vector<std::string> fitted_references(const Json& record, std::vector<std::string> refs) {
    if (refs.size() <= 1) return refs;
    // No escape makes a character longer than six: most records need no measuring.
    std::size_t text = 0;
    for (const std::string& ref : refs)
        text += 6 * ref.size() + kElementOverhead + 2;
    if (text + orvane_base::dump_pretty(record).size() <= kSmallFileMax) return refs;

    Json measured = record;
    measured["references"] = Json::array({refs.front()});
    const std::size_t base = orvane_base::dump_pretty(measured).size();
    if (base >= kSmallFileMax) return {refs.front()};
    std::size_t budget = kSmallFileMax - base;
    std::size_t from = refs.size();
    while (from > 1) {
        const std::size_t cost =
            orvane_base::dump_compact(Json(refs[from - 1])).size() + kElementOverhead;
        if (cost > budget) break;
        budget -= cost;
        --from;
    }
    std::vector<std::string> kept{refs.front()};
    kept.insert(kept.end(), std::make_move_iterator(refs.begin() + static_cast<long>(from)),
                std::make_move_iterator(refs.end()));
    return kept;
}

}  // namespace

std::string name_of(std::string_view raw, int slot) {
    std::string name = orvane_ident::message_id::record_name(raw);
    if (name.empty()) return name;
    // The 5 is the length of ".json". The tag is made from the unwrapped id, so spellings of one
    // id that unwrap alike share a tag.
    return slot_component(name, orvane_ident::message_id::unwrapped(raw), slot, 5 + kTempSuffixMax);
}

std::optional<std::string> shard_path(std::string_view kind, std::string_view raw, int slot) {
    const std::string name = name_of(raw, slot);
    if (name.empty()) return std::nullopt;
    // Counted in characters so a multi-byte one is never split: the name "x_y" goes to
    // meta/x_/x_y.json.
    std::string shard = name.substr(0, prefix_chars(name, 2));
    // "." or ".." would name the kind directory or its parent.
    if (shard == "." || shard == "..") shard.assign(shard.size(), '_');
    return layout::shard_file(kind, shard, name);
}

std::optional<std::string> rel_path(std::string_view message_id, int slot) {
    return shard_path(layout::kMetaShards, message_id, slot);
}

std::optional<std::string> thread_rel_path(std::string_view thread_id, int slot) {
    return shard_path(layout::kThreadShards, thread_id, slot);
}

// For example, "a b" gives a and b, while [" a ", "", 7] gives a and 7. A null element stays as
// the text null, since only empty text is dropped.
std::vector<std::string> references_of(const Json& references) {
    std::vector<std::string> out;
    if (references.is_string()) {
        for (auto token :
             orvane_base::split_white_space(references.get_ref<const std::string&>())) {
            out.emplace_back(token);
        }
    } else if (references.is_array()) {
        for (const auto& element : references) {
            std::string text =
                element.is_string()
                    ? std::string(orvane_base::trim(element.get_ref<const std::string&>()))
                    : orvane_base::dump_compact(element);
            if (!text.empty()) out.push_back(std::move(text));
        }
    }
    return out;
}

// A stored thread id is returned untrimmed; trimming applies to the fallback alone.
std::string thread_id_of(const std::optional<std::string>& stored, std::string_view message_id) {
    if (stored && !stored->empty()) return *stored;
    return std::string(orvane_base::trim(message_id));
}

Json local_meta_payload(std::string_view message_id, const Json& references,
                        std::string_view my_address, std::string_view direction,
                        std::string_view at) {
    std::vector<std::string> refs = references_of(references);
    Json record = Json::object();
    record["message_id"] = std::string(message_id);
    record["references"] = Json::array();
    record["thread_id"] = refs.empty() ? std::string(message_id) : refs.front();
    record["my_orvane_addr"] = std::string(my_address);
    record["direction"] = std::string(direction);
    record["at"] = std::string(at);
    record["references"] = fitted_references(record, std::move(refs));
    return record;
}

bool has_plain_name(std::string_view raw) {
    return !is_store_made(orvane_ident::message_id::record_name(raw));
}

std::expected<owner::Records, StoreError> records(const fs::path& address_dir,
                                                  std::string_view message_id) {
    return owner::look_slots(
        [&](int slot) -> std::optional<fs::path> {
            const auto rel = rel_path(message_id, slot);
            if (!rel) return std::nullopt;
            return address_dir / *rel;
        },
        kOwnerKey, message_id, kSmallFileMax);
}

std::optional<Json> read(const fs::path& address_dir, std::string_view message_id) {
    auto found = records(address_dir, message_id);
    if (!found) return std::nullopt;
    const auto slot = owner::read_slot(*found, has_plain_name(message_id));
    if (!slot) return std::nullopt;
    return std::move((*found)[*slot].value);
}

}  // namespace orvane_store::meta
