#include "store/records.hpp"

#include <cerrno>
#include <functional>
#include <system_error>

#include "ident/message_id.hpp"
#include "store/attachments.hpp"
#include "store/bounded_read.hpp"
#include "store/descriptor.hpp"
#include "store/file_layer.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/names.hpp"
#include "store/owner.hpp"
#include "store/private_write.hpp"

namespace orvane_store::records {

namespace fs = std::filesystem;
using orvane_base::Json;
using owner::Holder;

namespace {

constexpr std::string_view kMessageKey = "message_id";
constexpr std::string_view kThreadKey = "thread_id";

// One kind of record named from an id: the path of each of its slots, the
// member that names the id, how much of it a reader reads, and whether the id
// may take its plain name.
struct Kind {
    std::function<std::optional<fs::path>(int slot)> path;
    std::string_view key;
    std::size_t max_bytes;
    bool plain;
};

Kind meta_kind(const Places& places, std::string_view id) {
    return {[&places, id](int slot) -> std::optional<fs::path> {
                const auto rel = meta::rel_path(id, slot);
                if (!rel) return std::nullopt;
                return places.address_dir / *rel;
            },
            kMessageKey, kSmallFileMax, meta::has_plain_name(id)};
}

Kind summary_kind(const fs::path& mail_dir, std::string_view thread_id) {
    return {[&mail_dir, thread_id](int slot) -> std::optional<fs::path> {
                const auto rel = meta::thread_rel_path(thread_id, slot);
                if (!rel) return std::nullopt;
                return mail_dir / *rel;
            },
            kThreadKey, kSmallFileMax, meta::has_plain_name(thread_id)};
}

Kind snapshot_kind(const Places& places, std::string_view month, Direction direction,
                   std::string_view id) {
    return {[&places, month, direction, id](int slot) -> std::optional<fs::path> {
                return snapshot::path(places.mail_dir, month, direction, id, slot);
            },
            kMessageKey, kNoSizeLimit, !is_store_made(orvane_ident::message_id::snapshot_name(id))};
}

std::expected<owner::Records, StoreError> look_all(const Kind& kind, std::string_view id) {
    return owner::look_slots(kind.path, kind.key, id, kind.max_bytes);
}

// How a claim treats the id's own record where it stands.
enum class Own {
    Replace,  // writes over it
    Keep,     // leaves it: the name is held already
};

struct Taken {
    fs::path path;
    int slot = 0;
    bool made = false;  // made by this claim where nothing stood
};

// Takes a name of `kind` for `id`: its own record's (written over or kept, as
// `own` says), else the first free one, made with `make` (which fails with
// EEXIST when something came to stand there first: then the slots are looked
// at again, and what came is the id's own or sends it on). `seen` is what the
// caller's own look found, which serves for the first choice. None when
// damage holds every name it may take.
template <class Make>
std::expected<std::optional<Taken>, StoreError> take_name(const Kind& kind, std::string_view id,
                                                          std::string_view bytes, Own own,
                                                          Make make,
                                                          std::optional<owner::Records> seen = {}) {
    // Each lost race leaves one more name standing, so this ends.
    for (int round = 0; round <= owner::kSlots; ++round) {
        auto found =
            seen ? std::expected<owner::Records, StoreError>(std::move(*seen)) : look_all(kind, id);
        seen.reset();
        if (!found) return std::unexpected(std::move(found.error()));
        const auto choice = owner::write_slot(*found, kind.plain);
        if (!choice) return std::nullopt;
        const fs::path path = *kind.path(choice->slot);
        if (auto made = create_private_dirs(path.parent_path()); !made) {
            return std::unexpected(made.error());
        }
        if (choice->own) {
            if (own == Own::Replace) {
                if (auto written = write_private(path, bytes); !written) {
                    return std::unexpected(written.error());
                }
            }
            return Taken{path, choice->slot, false};
        }
        auto made = make(path, bytes);
        if (made) return Taken{path, choice->slot, true};
        if (made.error().os_error() != EEXIST) return std::unexpected(made.error());
    }
    return std::unexpected(StoreError::io(*kind.path(0), EAGAIN));
}

// symlink_status does not follow links, so a dangling link still counts as occupying the name.
bool stands(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Removes the id's own stand-in at `path`; whatever else stands there stays.
void drop_stand_in(const fs::path& path, std::string_view id) {
    auto found = owner::look(path, kMessageKey, id, kSmallFileMax);
    if (!found || found->holder != Holder::Mine || !found->value || !is_stand_in(*found->value)) {
        return;
    }
    if (!descriptor::has_nul(path)) file_layer().unlink(path.c_str());
}

std::string_view other_direction(Direction direction) {
    return direction_name(direction == Direction::Inbound ? Direction::Outbound
                                                          : Direction::Inbound);
}

// The attachment directory of a mail whose metadata record is at `slot`:
// that slot's, made now where nothing stood, or where the record stood before
// this claim the directory it has had all along. A directory that stood
// without the record holds files of a mail unknown here: none then.
std::expected<std::optional<fs::path>, StoreError> recorded_attachments(const Places& places,
                                                                        std::string_view month,
                                                                        std::string_view id,
                                                                        int slot, bool record_new) {
    const fs::path dir = attachments::dir(places.mail_dir, month, id, slot);
    if (!record_new) {
        if (auto made = create_private_dirs(dir); !made) return std::unexpected(made.error());
        return dir;
    }
    if (auto made = create_private_dirs(dir.parent_path()); !made) {
        return std::unexpected(made.error());
    }
    if (descriptor::has_nul(dir)) return std::unexpected(StoreError::io(dir, EINVAL));
    if (file_layer().mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno == EEXIST) return std::nullopt;
    return std::unexpected(StoreError::io(dir, errno));
}

}  // namespace

std::expected<Claimed, StoreError> claim_mail(const Places& places, std::string_view message_id,
                                              std::string_view month, Direction direction,
                                              const Claim& claim) {
    Claimed out;
    if (!meta::rel_path(message_id)) return out;
    const Kind metas = meta_kind(places, message_id);
    auto stored = look_all(metas, message_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::optional<int> slot;
    for (int k = 0; k < owner::kSlots && !slot; ++k)
        if ((*stored)[k].holder == Holder::Mine) slot = k;
    const Json* stored_record = slot ? &*(*stored)[*slot].value : nullptr;
    const std::string* stored_direction =
        stored_record ? orvane_base::string_member(*stored_record, "direction") : nullptr;
    const bool echo = stored_direction && *stored_direction == other_direction(direction);
    const Holder plain_holder = (*stored)[0].holder;

    bool record_new = false;
    if (!echo && claim.record) {
        const std::string bytes = orvane_base::dump_pretty(*claim.record);
        // A record no reader could read back is not kept at all.
        if (bytes.size() <= kSmallFileMax) {
            auto written = take_name(metas, message_id, bytes, Own::Replace, write_private_new,
                                     std::move(*stored));
            if (!written) return std::unexpected(std::move(written.error()));
            if (*written) {
                slot = (*written)->slot;
                record_new = (*written)->made;
            }
        }
    }

    if (claim.snapshot) {
        const std::string stand_in =
            orvane_base::dump_compact(Json{{kMessageKey, std::string(message_id)}});
        auto taken = take_name(snapshot_kind(places, month, direction, message_id), message_id,
                               stand_in, Own::Keep, create_whole);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (*taken) out.snapshot = (*taken)->path;
    }

    if (claim.attachments) {
        std::optional<fs::path> dir;
        // Without a record of its own a mail still takes its plain directory
        // where no record, and nothing else, stands for that name.
        const bool plain_free =
            !slot && meta::has_plain_name(message_id) && plain_holder == Holder::None;
        if (!echo && (slot || plain_free)) {
            auto recorded = recorded_attachments(places, month, message_id, slot.value_or(0),
                                                 record_new || !slot);
            if (!recorded) {
                if (out.snapshot) drop_stand_in(*out.snapshot, message_id);
                return std::unexpected(std::move(recorded.error()));
            }
            dir = *recorded;
        }
        if (!dir) {
            dir = unrecorded_attachments(places, month, message_id, {}, slot);
            if (dir) {
                if (auto made = create_private_dirs(*dir); !made) {
                    if (out.snapshot) drop_stand_in(*out.snapshot, message_id);
                    return std::unexpected(made.error());
                }
            }
        }
        out.attachments = dir;
    }
    return out;
}

bool is_stand_in(const Json& snapshot) {
    return snapshot.is_object() && snapshot.size() == 1 &&
           orvane_base::string_member(snapshot, kMessageKey) != nullptr;
}

std::optional<fs::path> unrecorded_attachments(const Places& places, std::string_view month,
                                               std::string_view message_id,
                                               std::string_view delivery,
                                               std::optional<int> taken) {
    for (int slot = 1; slot < owner::kSlots; ++slot) {
        if (slot == taken) continue;
        const std::string name = attachments::dir_component(message_id, slot, delivery);
        // An id that cleans to exactly this name would land its files here;
        // only stores that gave such an id its plain name hold one.
        const auto rel = meta::rel_path(name);
        if (rel && stands(places.address_dir / *rel)) continue;
        return layout::attachments_dir(places.mail_dir, month) / name;
    }
    return std::nullopt;
}

std::expected<fs::path, StoreError> unnamed_attachments(const Places& places,
                                                        std::string_view month,
                                                        std::string_view delivery) {
    const auto dir = unrecorded_attachments(places, month, {}, delivery);
    // Only records that hand-made ids placed under the delivery's tagged
    // names can hold all of them.
    if (!dir) {
        return std::unexpected(
            StoreError::io(layout::attachments_dir(places.mail_dir, month), EEXIST));
    }
    if (auto made = create_private_dirs(*dir); !made) return std::unexpected(made.error());
    return *dir;
}

void drop_if_empty(const fs::path& dir) {
    // rmdir takes only an empty directory: a file that landed keeps it.
    if (!descriptor::has_nul(dir)) file_layer().rmdir(dir.c_str());
}

std::expected<bool, StoreError> write_snapshot(const fs::path& path, std::string_view message_id,
                                               std::string_view bytes) {
    std::expected<void, StoreError> written;
    // Its stand-in can be gone (a delivery of the same mail beside this one
    // took it back): the name is then taken anew, and a writer that takes it
    // first is either the same mail or sends this one away.
    for (int round = 0;; ++round) {
        auto found = owner::look(path, kMessageKey, message_id, kNoSizeLimit);
        if (!found) return std::unexpected(std::move(found.error()));
        if (found->holder == Holder::Mine) {
            written = write_private(path, bytes);
            break;
        }
        if (found->holder != Holder::None || round == owner::kSlots) return false;
        if (auto made = create_private_dirs(path.parent_path()); !made) {
            return std::unexpected(made.error());
        }
        written = write_private_new(path, bytes);
        if (written || written.error().os_error() != EEXIST) break;
    }
    if (!written) {
        drop_stand_in(path, message_id);
        return std::unexpected(written.error());
    }
    return true;
}

std::optional<Json> read_summary(const fs::path& mail_dir, std::string_view thread_id) {
    const Kind kind = summary_kind(mail_dir, thread_id);
    auto found = look_all(kind, thread_id);
    if (!found) return std::nullopt;
    const auto slot = owner::read_slot(*found, kind.plain);
    if (!slot) return std::nullopt;
    return std::move((*found)[*slot].value);
}

std::vector<fs::path> summary_files(const fs::path& mail_dir, std::string_view thread_id) {
    std::vector<fs::path> out;
    const Kind kind = summary_kind(mail_dir, thread_id);
    auto found = look_all(kind, thread_id);
    if (!found) return out;
    const auto read = owner::read_slot(*found, kind.plain);
    for (int slot = 0; slot < owner::kSlots; ++slot) {
        if ((*found)[slot].holder == Holder::Mine || slot == read) {
            if (auto path = kind.path(slot)) out.push_back(*path);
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

std::expected<std::optional<fs::path>, StoreError> write_summary(const Places& places,
                                                                 std::string_view thread_id,
                                                                 std::string_view bytes,
                                                                 Standing standing) {
    if (!meta::thread_rel_path(thread_id)) return std::nullopt;
    const Kind kind = summary_kind(places.mail_dir, thread_id);
    std::optional<owner::Records> seen;
    if (standing == Standing::Keep) {
        // What a reader takes stands, a record naming no id too; none of
        // those can appear while this runs, but the thread's own can, and
        // then the exclusive creation below finds it.
        auto found = look_all(kind, thread_id);
        if (!found) return std::unexpected(std::move(found.error()));
        if (const auto slot = owner::read_slot(*found, kind.plain)) return kind.path(*slot);
        seen = std::move(*found);
    }
    auto written =
        take_name(kind, thread_id, bytes, standing == Standing::Keep ? Own::Keep : Own::Replace,
                  write_private_new, std::move(seen));
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) return std::nullopt;
    return (*written)->path;
}

}  // namespace orvane_store::records
