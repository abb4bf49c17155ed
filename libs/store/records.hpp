#pragma once
// The names one mail's records take, so that two different message ids never
// share a record: its metadata record, attachment directory, snapshot and
// the thread summaries (store/layout.hpp).
//
// Each record kind has names per id (store/owner.hpp): the plain name every
// store has used, then the tagged one, its cleaned name followed by "~" and
// a digest of the id. An id whose cleaned name has the shape of a name the
// store makes (names.hpp) never takes it as its plain name, so the tagged
// name is its id's alone and a mail always has a name free for it: its plain
// name where no other id holds it, else its tagged one.
//
// Names are claimed by exclusive creation, never by a check and a write: a
// record appears whole under a name nothing stood at, through a hard link
// (private_write.hpp), and only a record that names the writer's id is ever
// written over. So writers in other threads or processes never share a name
// however they race, and there is no lock to wait for or to lose. Each kind
// chooses its own name; the attachment directory goes with the metadata
// record, whose cleaned name it shares. A failure that may pass (an open or
// a read that failed) fails the claim and is never taken for another id's
// record.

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

// What a mail is about to write, claimed with its names.
struct Claim {
    std::optional<orvane_base::Json> record;  // its metadata record, naming its id
    bool snapshot = false;                    // it will write its snapshot
    bool attachments = false;                 // it will save attachments
};

// The names a mail claimed: its snapshot's with Claim::snapshot, its
// attachment directory with Claim::attachments; a snapshot is absent only
// where damage holds every name it may take.
struct Claimed {
    std::optional<std::filesystem::path> snapshot;
    std::optional<std::filesystem::path> attachments;  // its attachment directory
    bool operator==(const Claimed&) const = default;
};

// Claims the names of mail `message_id`'s records in `month`:
// - its metadata record `claim.record`, written (pretty, privately) over the
//   id's own record or where nothing stood; one that passes what a reader
//   reads back (kSmallFileMax) is never written;
// - its snapshot's name, held by a stand-in naming the id (is_stand_in),
//   appearing whole, until write_snapshot replaces it;
// - its attachment directory (0700): the one of its metadata record's slot,
//   made now unless the id's record stood there before; without a record,
//   its plain one where no record stands under that name. A directory that
//   stood without its record holds files of a mail unknown here, and sends
//   the mail to unrecorded_attachments.
// A mail whose id's stored record is of the other direction (an inbound echo
// of a mail sent from here) leaves that record as it is, so the sent mail's
// session and threading stay, and keeps its files in unrecorded_attachments.
// Nothing is claimed for an id without a name. A failure (a slot that cannot
// be looked at, a write that failed) is Io, with any stand-in made here
// taken away again.
std::expected<Claimed, StoreError> claim_mail(const Places& places, std::string_view message_id,
                                              std::string_view month, Direction direction,
                                              const Claim& claim);

// A snapshot that only reserves its name for a mail whose files are still on
// the way: an object whose one member is "message_id". Searches skip it.
bool is_stand_in(const orvane_base::Json& snapshot);

// The attachment directory in `month` of a mail that keeps no metadata record
// with it: one without a message id, handed over as delivery `delivery`
// ("unknown" tagged by it), or one whose id's stored record is another mail's
// (its tagged names, passing over `taken`, the slot of that record). The first
// slot from 1 on whose name no metadata record holds as its plain name.
std::optional<std::filesystem::path> unrecorded_attachments(const Places& places,
                                                            std::string_view month,
                                                            std::string_view message_id,
                                                            std::string_view delivery,
                                                            std::optional<int> taken = {});

// unrecorded_attachments of a mail without a message id, made (0700), for a
// mail that has files to save.
std::expected<std::filesystem::path, StoreError> unnamed_attachments(const Places& places,
                                                                     std::string_view month,
                                                                     std::string_view delivery);

// Takes an attachment directory away again when no file landed in it; one
// that holds anything stays.
void drop_if_empty(const std::filesystem::path& dir);

// Writes `bytes` as the snapshot of `message_id` at `path` (over its own
// stand-in), unless another id's snapshot stands there. False, with nothing
// written, in that case. A failed write takes the id's stand-in away, so
// the name is free again.
std::expected<bool, StoreError> write_snapshot(const std::filesystem::path& path,
                                               std::string_view message_id, std::string_view bytes);

// Thread summaries name their thread in "thread_id". The summary of a thread:
// the record of owner::read_slot among its slots.
std::optional<orvane_base::Json> read_summary(const std::filesystem::path& mail_dir,
                                              std::string_view thread_id);

// The files that hold the thread's summary (the record a reader takes and any
// other that names the thread), for removing it.
std::vector<std::filesystem::path> summary_files(const std::filesystem::path& mail_dir,
                                                 std::string_view thread_id);

// Removes the files of summary_files. A file already gone is no failure;
// another is Io naming the file, and what was not removed stays.
std::expected<void, StoreError> remove_summary(const std::filesystem::path& mail_dir,
                                               std::string_view thread_id);

// What write_summary does where the thread's summary stands.
enum class Standing {
    Replace,  // writes over it
    Keep,     // leaves it as it is and writes nothing
};

// Writes the thread's summary file privately: over its own summary, else
// where nothing stands; the path of the summary the thread then has. With
// Standing::Keep a summary that read_summary finds is kept, and the new one
// is only made by exclusive creation where none stands, so a summary another
// writer stores meanwhile is never replaced. None when the thread id has no
// name or damage holds every name it may take; Io when a slot cannot be
// looked at or the write fails.
std::expected<std::optional<std::filesystem::path>, StoreError> write_summary(
    const Places& places, std::string_view thread_id, std::string_view bytes,
    Standing standing = Standing::Replace);

}  // namespace orvane_store::records
