/*
 * Settles which of an id's numbered slots its records go in, judging by what the files on disk say
 * about their owner; nothing is kept in memory between calls. Each slot is classed as None, Mine
 * or Other, and an id moves past the slots that are Other. Summary reading, listing and writing
 * all build their names through one helper, so they look at the same files. Choosing a slot
 * reserves nothing, so the writes go through owner::write_mine, whose false result means that
 * another id holds the name.
 */
#include "store/records.hpp"

#include <system_error>

#include "store/attachments.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/owner.hpp"

namespace orvane_store::records {

namespace fs = std::filesystem;
using orvane_base::Json;
using owner::Holder;

namespace {

constexpr std::string_view kMessageKey = "message_id";
constexpr std::string_view kThreadKey = "thread_id";

// symlink_status does not follow links, so a dangling link still counts as occupying the name.
bool stands(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<fs::path> summary_path(const fs::path& mail_dir, std::string_view thread_id,
                                     int slot) {
    const auto rel = meta::thread_rel_path(thread_id, slot);
    if (!rel) return std::nullopt;
    return mail_dir / *rel;
}

// A slot for which the id yields no path keeps the None set by the fill.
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

}  // namespace

std::optional<int> mail_slot(const Places& places, std::string_view message_id,
                             std::string_view month, Direction direction) {
    if (!meta::rel_path(message_id)) return std::nullopt;
    const owner::Holders metas = meta::holders(places.address_dir, message_id);
    // A slot whose metadata is Mine may already have its attachment directory. With None, a
    // directory standing there rules the slot out.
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
    // The mail's own slot is tried before lower ones. With slot 0 None and slot 1 Mine, going
    // straight to the scan below could return 0 and leave the mail with records in two slots. Just
    // the first Mine slot is tried; if another id's snapshot blocks it, the scan decides.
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

std::optional<fs::path> unnamed_attachments(const Places& places, std::string_view month,
                                            std::string_view delivery) {
    for (int slot = 1; slot < owner::kSlots; ++slot) {
        const std::string name = attachments::dir_component("", slot, delivery);
        // An id that cleans to exactly this name would land its files here.
        const auto rel = meta::rel_path(name);
        // A name that is no valid id cannot have a metadata record, so it is accepted at once.
        // Whether the directory itself exists is not checked, so a repeated delivery can get the
        // same path again.
        if (rel && stands(places.address_dir / *rel)) continue;
        return layout::attachments_dir(places.mail_dir, month) / name;
    }
    return std::nullopt;
}

std::expected<bool, StoreError> write_snapshot(const fs::path& path, std::string_view message_id,
                                               std::string_view bytes) {
    return owner::write_mine(path, bytes, kMessageKey, message_id, kNoSizeLimit);
}

std::optional<Json> read_summary(const fs::path& mail_dir, std::string_view thread_id) {
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        const auto path = summary_path(mail_dir, thread_id, slot);
        // An id without a name ends the search, while a slot with no usable summary moves it on to
        // the next.
        if (!path) return std::nullopt;
        if (auto file = owner::read_mine(*path, kThreadKey, thread_id, kSmallFileMax)) return file;
    }
    return std::nullopt;
}

std::vector<fs::path> summary_files(const fs::path& mail_dir, std::string_view thread_id) {
    std::vector<fs::path> out;
    const owner::Holders holders = summary_holders(mail_dir, thread_id);
    // Does not stop at the first match: a summary left in a later slot would become the one read
    // once the first is removed.
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        if (holders[slot] == Holder::Mine) {
            if (auto path = summary_path(mail_dir, thread_id, slot)) out.push_back(*path);
        }
    }
    return out;
}

std::expected<std::optional<fs::path>, StoreError> write_summary(const Places& places,
                                                                 std::string_view thread_id,
                                                                 std::string_view bytes) {
    // The dereference of the path further down relies on this check, which takes slot 0 to speak
    // for every slot.
    if (!summary_path(places.mail_dir, thread_id, 0)) return std::nullopt;
    // A writer that takes a free slot first sends this one on to the next.
    for (int attempt = 0; attempt < owner::kSlots; ++attempt) {
        // Both holder lists are read afresh on each attempt, since a lost write means the disk has
        // changed. The thread id is looked up as a message id here, because the mail that starts
        // the thread has its metadata under it.
        const owner::Holders metas = meta::holders(places.address_dir, thread_id);
        const auto slot = owner::pick(summary_holders(places.mail_dir, thread_id),
                                      [&](int k) { return metas[k] != Holder::Other; });
        if (!slot) return std::nullopt;
        const fs::path path = *summary_path(places.mail_dir, thread_id, *slot);
        auto written = owner::write_mine(path, bytes, kThreadKey, thread_id, kSmallFileMax);
        if (!written) return std::unexpected(written.error());
        // False means the slot went to another thread after it was picked; an I/O error has
        // already returned above and is not retried.
        if (*written) return path;
    }
    return std::nullopt;
}

}  // namespace orvane_store::records
