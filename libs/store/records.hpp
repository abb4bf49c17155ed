#pragma once
// The names one mail's records take, so that two different message ids never
// share a record: its metadata record, attachment directory, snapshot and,
// for the mail that starts a thread, the thread's summary (store/layout.hpp).
//
// Each record kind has kSlots names per id (store/owner.hpp): the plain name
// every store has used, then tagged ones. A mail keeps all its records in one
// slot, chosen from what already stands in the store, so a name that another
// id holds sends the newcomer on to its next slot, and the same mail coming
// again finds its own slot and replaces its own files.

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
// is taken.
std::optional<int> mail_slot(const Places& places, std::string_view message_id,
                             std::string_view month, Direction direction);

// The attachment directory in `month` of a mail without a message id, handed
// over as delivery `delivery`: "unknown" tagged by the delivery
// (attachments::dir_component), in the first slot from 1 whose name no
// metadata record holds. None when every such slot is held.
std::optional<std::filesystem::path> unnamed_attachments(const Places& places,
                                                         std::string_view month,
                                                         std::string_view delivery);

// Writes `bytes` as the snapshot of `message_id` at `path`, unless another
// id's snapshot stands there. False, with nothing written, in that case.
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

// Writes the thread's summary file privately: in the slot of its own summary,
// else in the first slot where neither a summary nor the metadata record of
// the thread's id names another id. None when the thread id has no name or
// every slot is taken.
std::expected<std::optional<std::filesystem::path>, StoreError> write_summary(
    const Places& places, std::string_view thread_id, std::string_view bytes);

}  // namespace orvane_store::records
