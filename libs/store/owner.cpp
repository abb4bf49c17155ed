#include "store/owner.hpp"

#include <cerrno>

#include "ident/message_id.hpp"
#include "store/bounded_read.hpp"
#include "store/private_write.hpp"

namespace orvane_store::owner {

namespace fs = std::filesystem;
namespace message_id = orvane_ident::message_id;
using orvane_base::Json;

namespace {

// Who holds a record that was read (`value` none when it is no JSON).
Holder holder_of(const std::optional<Json>& value, std::string_view key, std::string_view id) {
    const std::string* named = value ? orvane_base::string_member(*value, key) : nullptr;
    if (named == nullptr) return Holder::Mine;
    return message_id::unwrapped(*named) == message_id::unwrapped(id) ? Holder::Mine
                                                                      : Holder::Other;
}

}  // namespace

Record look(const fs::path& path, std::string_view key, std::string_view id,
            std::size_t max_bytes) {
    auto bytes = read_whole(path, max_bytes);
    if (!bytes) {
        // A path through a file names nothing either.
        const int err = bytes.error().os_error();
        if (err == ENOENT || err == ENOTDIR) return {Holder::None, std::nullopt};
        return {Holder::Other, std::nullopt};
    }
    auto parsed = orvane_base::parse_json(*bytes);
    std::optional<Json> value;
    if (parsed) value = std::move(*parsed);
    const Holder h = holder_of(value, key, id);
    return {h, std::move(value)};
}

Holder holder(const fs::path& path, std::string_view key, std::string_view id,
              std::size_t max_bytes) {
    return look(path, key, id, max_bytes).holder;
}

std::optional<Json> read_mine(const fs::path& path, std::string_view key, std::string_view id,
                              std::size_t max_bytes) {
    Record found = look(path, key, id, max_bytes);
    if (found.holder != Holder::Mine) return std::nullopt;
    return std::move(found.value);
}

std::expected<bool, StoreError> write_mine(const fs::path& path, std::string_view bytes,
                                           std::string_view key, std::string_view id,
                                           std::size_t max_bytes) {
    Holder h = holder(path, key, id, max_bytes);
    if (h == Holder::Other) return false;
    if (path.has_parent_path()) {
        if (auto made = create_private_dirs(path.parent_path()); !made) {
            return std::unexpected(made.error());
        }
    }
    if (h == Holder::None) {
        auto made = write_private_new(path, bytes);
        if (made) return true;
        if (made.error().os_error() != EEXIST) return std::unexpected(made.error());
        // Another writer made it first: it may be this id's all the same.
        if (holder(path, key, id, max_bytes) == Holder::Other) return false;
    }
    if (auto written = write_private(path, bytes); !written) {
        return std::unexpected(written.error());
    }
    return true;
}

}  // namespace orvane_store::owner
