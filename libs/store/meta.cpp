#include "store/meta.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "contract/contract.hpp"
#include "store/store.hpp"

namespace orvane_store::meta {

namespace fs = std::filesystem;
using orvane_base::Json;

namespace {

// Bytes of the first `count` characters of `text`; a stray byte counts as one.
size_t prefix_chars(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

}  // namespace

std::string name_of(std::string_view raw) {
    std::string name = orvane_contract::sanitize_message_id(raw);
    // A NUL would cut the path short inside the system call.
    std::replace(name.begin(), name.end(), '\0', '_');
    if (name.empty()) return name;
    return fit_component(name, 5 + kTempSuffixMax);
}

std::optional<std::string> shard_path(std::string_view kind, std::string_view raw) {
    const std::string name = name_of(raw);
    if (name.empty()) return std::nullopt;
    std::string shard = name.substr(0, prefix_chars(name, 2));
    // "." or ".." would name the kind directory or its parent.
    if (shard == "." || shard == "..") shard.assign(shard.size(), '_');
    return std::string(kind) + "/" + shard + "/" + name + ".json";
}

std::optional<std::string> rel_path(std::string_view message_id) {
    return shard_path("meta", message_id);
}

std::optional<std::string> thread_rel_path(std::string_view thread_id) {
    return shard_path("threads", thread_id);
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

std::string message_id_header(std::string_view hex, std::string_view domain) {
    const std::string_view d = domain.empty() ? kDefaultDomain : domain;
    return "<" + std::string(hex) + "@" + std::string(d) + ">";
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

std::optional<Json> read(const fs::path& address_dir, std::string_view message_id) {
    const auto rel = rel_path(message_id);
    if (!rel) return std::nullopt;
    return read_json(address_dir / *rel, kSmallFileMax);
}

std::optional<fs::path> write(const fs::path& address_dir, const Json& payload) {
    const std::string* id = orvane_base::string_member(payload, "message_id");
    const auto rel = rel_path(id ? *id : std::string_view{});
    if (!rel) return std::nullopt;
    auto written = privately::write_text(address_dir / *rel, orvane_base::dump_pretty(payload));
    if (!written) return std::nullopt;
    return std::move(*written);
}

}  // namespace orvane_store::meta
