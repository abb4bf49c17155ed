#pragma once
// What the pull service keeps of an inbound mail in the local store: its
// metadata record, its raw snapshot and its mail-index row, all in the address
// directory of the configured identity; and later the thread edge of the
// session the host chose. Only the claim of the mail's names reports a
// failure, since without its names nothing of the mail can be kept; a part
// that cannot be written after it is left out and the delivery goes on.

#include <expected>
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

// Claims the names of the mail's records in `month`, the month its
// attachments and snapshot go to (records::claim_mail): it writes the
// metadata record, skipped when the stored record of that id is outbound, so
// that an echo of a sent mail keeps the session recorded for it; it holds
// the snapshot's name unless the binding turns raw snapshots off; and it
// makes the attachment directory when the mail has `attachments` to save.
// All this comes before any file of the mail is fetched, so an interrupted
// delivery finds its own names again. Nothing is claimed for an empty id. A
// failure is the store's: the mail then keeps nothing here, and the caller
// hands it out no further.
std::expected<orvane_store::records::Claimed, orvane_store::StoreError> claim_inbound(
    const ServiceConfig& config, const std::filesystem::path& home,
    const orvane_base::Json& payload, std::string_view m, std::string_view month, bool attachments);

// Writes to the per-agent-system log that `delivery` was not handed out
// because the store could not claim its names: {"src", "event":
// "mail-held", "delivery_id", "error"}.
void log_held(const ServiceConfig& config, const link::RawDelivery& delivery,
              const orvane_store::StoreError& error);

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
