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
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && orvane_base::is_utf8_continuation(text[i]))
            ++i;
    }
    return i;
}

// The record's id: its "message_id" string, else empty.
std::string_view id_of(const Json& payload) {
    const std::string* id = orvane_base::string_member(payload, kOwnerKey);
    return id ? std::string_view(*id) : std::string_view{};
}

std::expected<bool, StoreError> write_at(const fs::path& path, const Json& payload,
                                         std::string_view m) {
    return owner::write_mine(path, orvane_base::dump_pretty(payload), kOwnerKey, m, kSmallFileMax);
}

}  // namespace

std::string name_of(std::string_view raw, int slot) {
    std::string name = orvane_ident::message_id::record_name(raw);
    if (name.empty()) return name;
    return slot_component(name, orvane_ident::message_id::unwrapped(raw), slot, 5 + kTempSuffixMax);
}

std::optional<std::string> shard_path(std::string_view kind, std::string_view raw, int slot) {
    const std::string name = name_of(raw, slot);
    if (name.empty()) return std::nullopt;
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

std::string thread_id_of(const std::optional<std::string>& stored, std::string_view message_id) {
    if (stored && !stored->empty()) return *stored;
    return std::string(orvane_base::trim(message_id));
}

Json local_meta_payload(std::string_view message_id, const Json& references,
                        std::string_view my_address, std::string_view direction,
                        std::string_view at) {
    const std::vector<std::string> refs = references_of(references);
    Json record = Json::object();
    record["message_id"] = std::string(message_id);
    record["references"] = refs;
    record["thread_id"] = refs.empty() ? std::string(message_id) : refs.front();
    record["my_orvane_addr"] = std::string(my_address);
    record["direction"] = std::string(direction);
    record["at"] = std::string(at);
    return record;
}

std::array<owner::Record, owner::kSlots> records(const fs::path& address_dir,
                                                 std::string_view message_id) {
    std::array<owner::Record, owner::kSlots> out;
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        if (const auto rel = rel_path(message_id, slot)) {
            out[slot] = owner::look(address_dir / *rel, kOwnerKey, message_id, kSmallFileMax);
        }
    }
    return out;
}

owner::Holders holders(const fs::path& address_dir, std::string_view message_id) {
    const auto found = records(address_dir, message_id);
    owner::Holders out;
    for (int slot = 0; slot < owner::kSlots; ++slot)
        out[slot] = found[slot].holder;
    return out;
}

std::optional<Json> read(const fs::path& address_dir, std::string_view message_id) {
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        const auto rel = rel_path(message_id, slot);
        if (!rel) return std::nullopt;
        if (auto record =
                owner::read_mine(address_dir / *rel, kOwnerKey, message_id, kSmallFileMax)) {
            return record;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> write(const fs::path& address_dir, const Json& payload) {
    const std::string_view m = id_of(payload);
    if (!rel_path(m)) return std::nullopt;
    // A writer that takes a free slot first sends this one on to the next.
    for (int attempt = 0; attempt < owner::kSlots; ++attempt) {
        const auto slot = owner::pick(holders(address_dir, m), [](int) { return true; });
        if (!slot) return std::nullopt;
        const fs::path path = address_dir / *rel_path(m, *slot);
        auto written = write_at(path, payload, m);
        if (!written) return std::nullopt;
        if (*written) return path;
    }
    return std::nullopt;
}

std::expected<bool, StoreError> write_in_slot(const fs::path& address_dir, const Json& payload,
                                              int slot) {
    const std::string_view m = id_of(payload);
    const auto rel = rel_path(m, slot);
    if (!rel) return false;
    return write_at(address_dir / *rel, payload, m);
}

}  // namespace orvane_store::meta
