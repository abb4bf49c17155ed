#include "store/records.hpp"

#include <cerrno>
#include <system_error>

#include "base/text.hpp"
#include "store/attachments.hpp"
#include "store/bounded_read.hpp"
#include "store/descriptor.hpp"
#include "store/file_layer.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/owner.hpp"
#include "store/private_write.hpp"
#include "store/records_lock.hpp"

namespace orvane_store::records {

namespace fs = std::filesystem;
using orvane_base::Json;
using owner::Holder;

namespace {

constexpr std::string_view kMessageKey = "message_id";
constexpr std::string_view kThreadKey = "thread_id";

bool stands(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The records lock of the address directory, when it can be had.
std::optional<RecordsLock> lock_of(const fs::path& address_dir) {
    auto lock = RecordsLock::take(address_dir);
    if (!lock) return std::nullopt;
    return std::move(*lock);
}

std::optional<fs::path> summary_path(const fs::path& mail_dir, std::string_view thread_id,
                                     int slot) {
    const auto rel = meta::thread_rel_path(thread_id, slot);
    if (!rel) return std::nullopt;
    return mail_dir / *rel;
}

owner::Holders summary_holders(const fs::path& mail_dir, std::string_view thread_id) {
    owner::Holders out;
    out.fill(Holder::None);
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        if (const auto path = summary_path(mail_dir, thread_id, slot)) {
            out[slot] = owner::holder(*path, kThreadKey, thread_id, kSmallFileMax);
        }
    }
    return out;
}

struct OwnSummary {
    fs::path path;
    Json file;
};

// The first of the thread's slots holding JSON that names no other thread.
std::optional<OwnSummary> own_summary(const fs::path& mail_dir, std::string_view thread_id) {
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        auto path = summary_path(mail_dir, thread_id, slot);
        if (!path) return std::nullopt;
        if (auto file = owner::read_mine(*path, kThreadKey, thread_id, kSmallFileMax))
            return OwnSummary{std::move(*path), std::move(*file)};
    }
    return std::nullopt;
}

bool stands_in(const std::optional<OwnSummary>& found) {
    const std::string* text = found ? orvane_base::string_member(found->file, "summary") : nullptr;
    return text != nullptr && !orvane_base::trim(*text).empty();
}

// The id's metadata slots as a mail of `direction` sees them.
struct MetaSlots {
    owner::Holders holders;
    bool other_direction = false;  // one of them is the id's record of the other direction
};

MetaSlots meta_slots(const fs::path& address_dir, std::string_view message_id,
                     Direction direction) {
    const Direction other =
        direction == Direction::Inbound ? Direction::Outbound : Direction::Inbound;
    const auto found = meta::records(address_dir, message_id);
    MetaSlots out;
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        const owner::Record& record = found[slot];
        out.holders[slot] = record.holder;
        const std::string* stored =
            record.value ? orvane_base::string_member(*record.value, "direction") : nullptr;
        if (record.holder == Holder::Mine && stored && *stored == direction_name(other)) {
            out.other_direction = true;
        }
    }
    return out;
}

std::optional<int> choose(const Places& places, std::string_view message_id, std::string_view month,
                          Direction direction, const owner::Holders& metas) {
    const auto free_at = [&](int slot) {
        if (metas[slot] == Holder::Other) return false;
        // Files of a mail whose record is missing are never taken over.
        if (metas[slot] != Holder::Mine &&
            stands(attachments::dir(places.mail_dir, month, message_id, slot))) {
            return false;
        }
        const fs::path snapshot =
            snapshot::path(places.mail_dir, month, direction, message_id, slot);
        return owner::holder(snapshot, kMessageKey, message_id, kNoSizeLimit) != Holder::Other;
    };
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        if (metas[slot] == Holder::Mine) {
            if (free_at(slot)) return slot;
            break;
        }
    }
    for (int slot = 0; slot < owner::kSlots; ++slot)
        if (free_at(slot)) return slot;
    return std::nullopt;
}

// The first of the id's snapshot names that is its own, else the first free.
std::optional<fs::path> own_snapshot_name(const Places& places, std::string_view message_id,
                                          std::string_view month, Direction direction) {
    owner::Holders holders;
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        holders[slot] =
            owner::holder(snapshot::path(places.mail_dir, month, direction, message_id, slot),
                          kMessageKey, message_id, kNoSizeLimit);
    }
    const auto slot = owner::pick(holders, [](int) { return true; });
    if (!slot) return std::nullopt;
    return snapshot::path(places.mail_dir, month, direction, message_id, *slot);
}

// Holds the snapshot's name for the mail until its snapshot replaces the
// stand-in. Whatever stands there already is the id's own: the choice saw to
// that. Unsynced: until the snapshot is written the mail is not acknowledged,
// so a stand-in lost in a crash is claimed again when the mail comes again.
void reserve_snapshot(const fs::path& path, std::string_view message_id) {
    if (!create_private_dirs(path.parent_path())) return;
    (void)create_unsynced(path,
                          orvane_base::dump_compact(Json{{kMessageKey, std::string(message_id)}}));
}

}  // namespace

std::optional<int> mail_slot(const Places& places, std::string_view message_id,
                             std::string_view month, Direction direction) {
    if (!meta::rel_path(message_id)) return std::nullopt;
    return choose(places, message_id, month, direction,
                  meta::holders(places.address_dir, message_id));
}

std::optional<Claimed> claim_mail(const Places& places, std::string_view message_id,
                                  std::string_view month, Direction direction, const Claim& claim) {
    if (!meta::rel_path(message_id)) return std::nullopt;
    const auto lock = lock_of(places.address_dir);
    MetaSlots metas = meta_slots(places.address_dir, message_id, direction);
    Claimed out;
    if (metas.other_direction) {
        if (claim.snapshot) out.snapshot = own_snapshot_name(places, message_id, month, direction);
        if (claim.attachments)
            out.attachments = unrecorded_attachments(places, month, message_id, {});
    } else {
        std::optional<int> slot;
        // Without the lock another writer may take the chosen record first;
        // its record then names its id, and the next pass goes on past it.
        for (int attempt = 0;; ++attempt) {
            slot = choose(places, message_id, month, direction, metas.holders);
            if (!slot || !claim.record) break;
            auto written = meta::write_in_slot(places.address_dir, *claim.record, *slot);
            if (!written || *written) break;
            if (attempt + 1 == owner::kSlots) return std::nullopt;
            metas = meta_slots(places.address_dir, message_id, direction);
        }
        if (!slot) return std::nullopt;
        if (claim.snapshot) {
            out.snapshot = snapshot::path(places.mail_dir, month, direction, message_id, *slot);
        }
        if (claim.attachments) {
            out.attachments = attachments::dir(places.mail_dir, month, message_id, *slot);
        }
    }
    if (out.snapshot) reserve_snapshot(*out.snapshot, message_id);
    if (out.attachments) (void)create_private_dirs(*out.attachments);
    return out;
}

bool is_stand_in(const Json& snapshot) {
    return snapshot.is_object() && snapshot.size() == 1 &&
           orvane_base::string_member(snapshot, kMessageKey) != nullptr;
}

std::optional<fs::path> unrecorded_attachments(const Places& places, std::string_view month,
                                               std::string_view message_id,
                                               std::string_view delivery) {
    for (int slot = 1; slot < owner::kSlots; ++slot) {
        // The id's own record in this slot has these files.
        if (const auto own = meta::rel_path(message_id, slot);
            own && stands(places.address_dir / *own)) {
            continue;
        }
        const std::string name = attachments::dir_component(message_id, slot, delivery);
        // An id that cleans to exactly this name would land its files here.
        const auto rel = meta::rel_path(name);
        if (rel && stands(places.address_dir / *rel)) continue;
        return layout::attachments_dir(places.mail_dir, month) / name;
    }
    return std::nullopt;
}

std::optional<fs::path> unnamed_attachments(const Places& places, std::string_view month,
                                            std::string_view delivery) {
    const auto lock = lock_of(places.address_dir);
    auto dir = unrecorded_attachments(places, month, {}, delivery);
    if (dir) (void)create_private_dirs(*dir);
    return dir;
}

std::expected<bool, StoreError> write_snapshot(const fs::path& path, std::string_view message_id,
                                               std::string_view bytes) {
    return owner::write_mine(path, bytes, kMessageKey, message_id, kNoSizeLimit);
}

std::optional<Json> read_summary(const fs::path& mail_dir, std::string_view thread_id) {
    if (auto found = own_summary(mail_dir, thread_id)) return std::move(found->file);
    return std::nullopt;
}

std::vector<fs::path> summary_files(const fs::path& mail_dir, std::string_view thread_id) {
    std::vector<fs::path> out;
    const owner::Holders holders = summary_holders(mail_dir, thread_id);
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        if (holders[slot] == Holder::Mine) {
            if (auto path = summary_path(mail_dir, thread_id, slot)) out.push_back(*path);
        }
    }
    return out;
}

std::expected<void, StoreError> remove_summary(const fs::path& mail_dir,
                                               std::string_view thread_id) {
    for (const fs::path& path : summary_files(mail_dir, thread_id)) {
        if (descriptor::has_nul(path)) return std::unexpected(StoreError::io(path, EINVAL));
        // A missing file, or a path through a file, means no summary is there.
        if (file_layer().unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            return std::unexpected(StoreError::io(path, errno));
        }
    }
    return {};
}

bool summary_stands(const fs::path& mail_dir, std::string_view thread_id) {
    return stands_in(own_summary(mail_dir, thread_id));
}

std::expected<std::optional<fs::path>, StoreError> write_summary(const Places& places,
                                                                 std::string_view thread_id,
                                                                 std::string_view bytes,
                                                                 Standing standing) {
    if (!summary_path(places.mail_dir, thread_id, 0)) return std::nullopt;
    const auto lock = lock_of(places.address_dir);
    if (standing == Standing::Keep) {
        auto found = own_summary(places.mail_dir, thread_id);
        if (stands_in(found)) return std::move(found->path);
    }
    // Without the lock, a writer that takes a free slot first sends this one
    // on to the next.
    for (int attempt = 0; attempt < owner::kSlots; ++attempt) {
        const owner::Holders metas = meta::holders(places.address_dir, thread_id);
        const auto slot = owner::pick(summary_holders(places.mail_dir, thread_id),
                                      [&](int k) { return metas[k] != Holder::Other; });
        if (!slot) return std::nullopt;
        const fs::path path = *summary_path(places.mail_dir, thread_id, *slot);
        auto written = owner::write_mine(path, bytes, kThreadKey, thread_id, kSmallFileMax);
        if (!written) return std::unexpected(written.error());
        if (*written) return path;
    }
    return std::nullopt;
}

}  // namespace orvane_store::records
