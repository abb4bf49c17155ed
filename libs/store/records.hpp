#pragma once
// The names one mail's records take, so that two different message ids never
// share a record: its metadata record, attachment directory, snapshot and,
// for the mail that starts a thread, the thread's summary (store/layout.hpp).
//
// Each record kind has kSlots names per id (store/owner.hpp): the plain name
// every store has used, then tagged ones. A mail keeps all its records in one
// slot, chosen from what already stands in the store, so a name that another
// id holds sends the newcomer on to its next slot, and the same mail coming
// again finds its own slot and replaces its own files. Choosing a slot and
// claiming its names is one step under the address directory's records lock
// (store/records_lock.hpp): a writer whose files are still on the way holds
// its names, and no other writer can take them meanwhile.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "store/error.hpp"
#include "store/snapshot.hpp"

namespace orvane_store::records {

// Where one address keeps a mail's records.
struct Places {
    std::filesystem::path address_dir;  // holds meta/
    std::filesystem::path mail_dir;     // holds <month>/ and threads/
};

// The slot of mail `message_id` writing its records in `month`: that of its
// own metadata record when nothing in that slot names another id, else the
// first slot in which nothing does. Looked at: the metadata record, the
// attachment directory of the month, and the month's snapshot of `direction`.
// An attachment directory is the id's whose metadata record has its name; a
// directory without such a record holds files of a mail unknown here, and
// counts as another id's. None for an id without a name, or when every slot
// is taken. Only looks: claim_mail chooses and claims.
std::optional<int> mail_slot(const Places& places, std::string_view message_id,
                             std::string_view month, Direction direction);

// What a mail is about to write, claimed with its names.
struct Claim {
    std::optional<orvane_base::Json> record;  // its metadata record, naming its id
    bool snapshot = false;                    // it will write its snapshot
    bool attachments = false;                 // it will save attachments
};

// The names a mail claimed: its snapshot's with Claim::snapshot, its
// attachment directory with Claim::attachments; absent where every name is
// another id's.
struct Claimed {
    std::optional<std::filesystem::path> snapshot;
    std::optional<std::filesystem::path> attachments;  // its attachment directory
    bool operator==(const Claimed&) const = default;
};

// Chooses and claims the names of mail `message_id`'s records in `month`, as
// one step under the records lock (no other writer, thread or process, comes
// in between):
// - A mail that keeps its own metadata record takes the mail_slot for all of
//   them. It writes `claim.record` there (a record that cannot be written is
//   left out), reserves its snapshot's name with a stand-in naming the id
//   (is_stand_in) when `claim.snapshot`, and makes its attachment directory
//   when `claim.attachments`. None when mail_slot finds no slot.
// - A mail whose id's stored record is of the other direction (an inbound
//   echo of a mail sent from here) leaves that record as it is, so the sent
//   mail's session and threading stay. Its snapshot takes the first of its
//   own snapshot names that no other id holds, and its attachments the
//   directory of unrecorded_attachments.
// A lock that cannot be had (its file cannot be made) leaves the choice to
// the exclusive creation of each name, as it was.
std::optional<Claimed> claim_mail(const Places& places, std::string_view message_id,
                                  std::string_view month, Direction direction, const Claim& claim);

// A snapshot that only reserves its name for a mail whose files are still on
// the way: an object whose one member is "message_id". Searches skip it.
bool is_stand_in(const orvane_base::Json& snapshot);

// The attachment directory in `month` of a mail that keeps no metadata record
// here: one without a message id, handed over as delivery `delivery`
// ("unknown" tagged by it), or one whose id's stored record is another
// mail's (the id's tagged names; attachments::dir_component). The first slot
// from 1 on whose name no metadata record stands: neither the id's own record
// in that slot nor that of an id whose plain name the directory's name is.
// None when every such slot is held.
std::optional<std::filesystem::path> unrecorded_attachments(const Places& places,
                                                            std::string_view month,
                                                            std::string_view message_id,
                                                            std::string_view delivery);

// unrecorded_attachments of a mail without a message id, chosen and made
// (0700) under the records lock, for a mail that has files to save.
std::optional<std::filesystem::path> unnamed_attachments(const Places& places,
                                                         std::string_view month,
                                                         std::string_view delivery);

// Writes `bytes` as the snapshot of `message_id` at `path` (over its own
// stand-in), unless another id's snapshot stands there. False, with nothing
// written, in that case.
std::expected<bool, StoreError> write_snapshot(const std::filesystem::path& path,
                                               std::string_view message_id, std::string_view bytes);

// Thread summaries name their thread in "thread_id". The summary of a thread:
// the first of its slots holding JSON that names no other thread.
std::optional<orvane_base::Json> read_summary(const std::filesystem::path& mail_dir,
                                              std::string_view thread_id);

// The files that hold the thread's summary (those of its slots that stand and
// name no other thread), for removing it.
std::vector<std::filesystem::path> summary_files(const std::filesystem::path& mail_dir,
                                                 std::string_view thread_id);

// Removes the files of summary_files. A file already gone is no failure;
// another is Io naming the file, and what was not removed stays.
std::expected<void, StoreError> remove_summary(const std::filesystem::path& mail_dir,
                                               std::string_view thread_id);

// Whether the thread's summary stands: read_summary finds it, and its
// "summary" is a text that is not blank.
bool summary_stands(const std::filesystem::path& mail_dir, std::string_view thread_id);

// What write_summary does with a summary of the thread that stands.
enum class Standing {
    Replace,  // writes over it
    Keep,     // leaves it as it is and writes nothing
};

// Writes the thread's summary file privately, choosing under the records lock:
// in the slot of its own summary, else in the first slot where neither a
// summary nor the metadata record of the thread's id names another id. None
// when the thread id has no name or every slot is taken. With Standing::Keep
// the summary_stands test comes under the same lock, so that no writer of a
// summary comes between it and the write; a summary that stands is answered
// by its own path.
std::expected<std::optional<std::filesystem::path>, StoreError> write_summary(
    const Places& places, std::string_view thread_id, std::string_view bytes,
    Standing standing = Standing::Replace);

}  // namespace orvane_store::records
