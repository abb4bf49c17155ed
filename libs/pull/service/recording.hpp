#pragma once
// What the pull service keeps of an inbound mail in the local store: its
// metadata record, its raw snapshot and its mail-index row, all in the address
// directory of the configured identity; and later the thread edge of the
// session the host chose. Nothing here reports a failure: a part that cannot
// be written is left out and the delivery goes on.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "pull/service/config.hpp"
#include "pull/service/route.hpp"

namespace orvane_pull::service {

// The mail directory of the configured identity's address directory, under
// the system id as configured (store/layout.hpp).
std::filesystem::path mail_dir(const ServiceConfig& config, const std::filesystem::path& home);

// Records one inbound mail whose payload is complete, under message id `m`:
// record_metadata, then record_snapshot in the slot it chose.
void record_inbound(const ServiceConfig& config, const std::filesystem::path& home,
                    const orvane_base::Json& payload, std::string_view m);

// Chooses the slot of the mail's records (store/records.hpp), with `month` the
// month its attachments and snapshot go to, and writes its metadata record
// there, skipped when the stored record of that id is outbound, so that an
// echo of a sent mail keeps the session recorded for it. The record claims
// the slot: it is written before anything else of the mail, so an
// interrupted delivery finds its own slot again, and a writer of another id
// that took the slot first sends this one on to the next. A record that
// cannot be written is left out. None for an empty id or when every slot is
// taken: then nothing of the mail is kept.
std::optional<int> record_metadata(const ServiceConfig& config, const std::filesystem::path& home,
                                   const orvane_base::Json& payload, std::string_view m,
                                   std::string_view month);

// Unless the binding turns raw snapshots off, the snapshot (pretty JSON of the
// payload as the host receives it) in `slot`, and only when the snapshot was
// written (another id's snapshot is never replaced), its index row.
void record_snapshot(const ServiceConfig& config, const std::filesystem::path& home,
                     const orvane_base::Json& payload, std::string_view m, int slot);

// False only when the identity's binding says "save_raw_snapshots" is false,
// "0", "off" or "no" (trimmed, any ASCII case, JSON false and 0 included); a
// binding that is missing or cannot be read keeps snapshots on.
bool save_raw_snapshots(const ServiceConfig& config, const std::filesystem::path& home);

// Writes the thread edge of the route's thread root with `session_id` and the
// configured anchor, in the directory of the route's binding; false when the
// route has no thread root or binding, or the write fails.
bool record_session(const ServiceConfig& config, const DeliveryRoute& route,
                    std::string_view session_id);

// The recipients column of the index row: a string as a one-element array, an
// array as its own compact text, anything else "".
std::string normalise_to(const orvane_base::Json& value);

}  // namespace orvane_pull::service
