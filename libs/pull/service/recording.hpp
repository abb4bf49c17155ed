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
#include "store/records.hpp"

namespace orvane_pull::service {

// The mail directory of the configured identity's address directory, under
// the system id as configured (store/layout.hpp).
std::filesystem::path mail_dir(const ServiceConfig& config, const std::filesystem::path& home);

// Records one inbound mail whose payload is complete, under message id `m`:
// claim_inbound, then record_snapshot at the snapshot name it claimed.
void record_inbound(const ServiceConfig& config, const std::filesystem::path& home,
                    const orvane_base::Json& payload, std::string_view m);

// Chooses and claims the names of the mail's records in `month`, the month
// its attachments and snapshot go to, in one step no other writer comes in
// between (records::claim_mail): it writes the metadata record, skipped when
// the stored record of that id is outbound, so that an echo of a sent mail
// keeps the session recorded for it; it reserves the snapshot's name unless
// the binding turns raw snapshots off; and it makes the attachment directory
// when the mail has `attachments` to save. All this comes before any file of
// the mail is fetched, so an interrupted delivery finds its own names again.
// A record that cannot be written is left out. None for an empty id or when
// every slot is taken: then nothing of the mail is kept.
std::optional<orvane_store::records::Claimed> claim_inbound(
    const ServiceConfig& config, const std::filesystem::path& home,
    const orvane_base::Json& payload, std::string_view m, std::string_view month, bool attachments);

// The snapshot at its claimed name `path` (pretty JSON of the payload as the
// host receives it) and, only when the snapshot was written (another id's is
// never replaced), its index row.
void record_snapshot(const ServiceConfig& config, const std::filesystem::path& home,
                     const orvane_base::Json& payload, std::string_view m,
                     const std::filesystem::path& path);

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
