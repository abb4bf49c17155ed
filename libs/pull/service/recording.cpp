#include "pull/service/recording.hpp"

#include "base/text.hpp"
#include "pull/service/calendar.hpp"
#include "store/binding.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/records.hpp"
#include "store/search/search.hpp"
#include "store/store.hpp"
#include "store/thread_ledger.hpp"

namespace orvane_pull::service {

namespace {

namespace fs = std::filesystem;
using orvane_base::Json;
using orvane_base::text_member;
using orvane_store::binding::BindingDoc;
using orvane_store::binding::BindingFile;

// The first of two payload texts that is not empty.
std::string first_text(const Json& payload, std::string_view key, std::string_view fallback) {
    const std::string_view text = text_member(payload, key);
    return std::string(text.empty() ? text_member(payload, fallback) : text);
}

// A metadata record the send side wrote for this id. An inbound mail that
// carries the id of a mail sent from here (an echo, or a forged Message-ID)
// must not replace it: the record is where a reply finds its session.
bool stored_outbound(const fs::path& address_dir, std::string_view m) {
    const auto record = orvane_store::meta::read(address_dir, m);
    if (!record) return false;
    const std::string* direction = orvane_base::string_member(*record, "direction");
    return direction && *direction == "outbound";
}

// The address directory's store and the mail directory of the configured
// identity; none without a parent for the mail directory.
std::optional<orvane_store::records::Places> places_of(const ServiceConfig& config,
                                                       const fs::path& home) {
    const fs::path mail = mail_dir(config, home);
    if (!mail.has_parent_path()) return std::nullopt;
    return orvane_store::records::Places{mail.parent_path(), mail};
}

}  // namespace

fs::path mail_dir(const ServiceConfig& config, const fs::path& home) {
    return orvane_store::layout::mail_dir(
        orvane_store::layout::address_dir(home, config.system_id, config.identity));
}

void record_inbound(const ServiceConfig& config, const fs::path& home, const Json& payload,
                    std::string_view m) {
    const std::string month = config.month ? *config.month : local_month();
    if (const auto slot = record_metadata(config, home, payload, m, month)) {
        record_snapshot(config, home, payload, m, *slot);
    }
}

std::optional<int> record_metadata(const ServiceConfig& config, const fs::path& home,
                                   const Json& payload, std::string_view m,
                                   std::string_view month) {
    if (m.empty()) return std::nullopt;
    const auto places = places_of(config, home);
    if (!places) return std::nullopt;
    const Json* references = orvane_base::member(payload, "references");
    const Json record = orvane_store::meta::local_meta_payload(
        m, references ? *references : Json(nullptr), config.identity, "inbound", iso_now());
    // Each pass finds the slots taken so far; one that another writer took
    // since names that writer's id on the next pass.
    for (int attempt = 0; attempt < orvane_store::owner::kSlots; ++attempt) {
        const auto slot =
            orvane_store::records::mail_slot(*places, m, month, orvane_store::Direction::Inbound);
        if (!slot || stored_outbound(places->address_dir, m)) return slot;
        auto written = orvane_store::meta::write_in_slot(places->address_dir, record, *slot);
        // A record that cannot be written is left out; the rest is still tried.
        if (!written || *written) return slot;
    }
    return std::nullopt;
}

void record_snapshot(const ServiceConfig& config, const fs::path& home, const Json& payload,
                     std::string_view m, int slot) {
    if (m.empty() || !save_raw_snapshots(config, home)) return;
    const auto places = places_of(config, home);
    if (!places) return;
    const std::string month = config.month ? *config.month : local_month();
    const fs::path path = orvane_store::snapshot::path(places->mail_dir, month,
                                                       orvane_store::Direction::Inbound, m, slot);
    // Without the snapshot there is no row: the index points at what is on disk.
    auto written =
        orvane_store::records::write_snapshot(path, m, orvane_base::dump_pretty(payload));
    if (!written || !*written) return;

    const Json* to = orvane_base::member(payload, "to");
    const orvane_store::search::IndexRow row{
        .mid = std::string(m),
        .direction = "inbound",
        .ts = first_text(payload, "ts", "date"),
        .subject = std::string(text_member(payload, "subject")),
        .from_addr = first_text(payload, "sender", "from"),
        .to_json = to ? normalise_to(*to) : std::string(),
        .body = std::string(text_member(payload, "body")),
        .att_text =
            orvane_store::search::attachment_text(payload, orvane_store::search::kRowTwinSeparator),
        .thread_id = {},
    };
    (void)orvane_store::search::index_row(places->mail_dir, row);
}

bool save_raw_snapshots(const ServiceConfig& config, const fs::path& home) {
    const auto doc = BindingFile::at(home).read(config.system_id, config.identity);
    if (!doc || !*doc) return true;
    const std::string v = orvane_base::ascii_lower((*doc)->text("save_raw_snapshots"));
    return !(v == "false" || v == "0" || v == "off" || v == "no");
}

bool record_session(const ServiceConfig& config, const DeliveryRoute& route,
                    std::string_view session_id) {
    if (route.thread_root.empty() || route.binding_path.empty()) return false;
    const auto store = orvane_store::Store::at(address_dir_of(fs::path(route.binding_path)));
    return store
        .write_thread_edge(orvane_store::thread_ledger::ThreadEdge{
            .root = route.thread_root,
            .anchor = config.anchor,
            .workspace_path = {},
            .session_id = std::string(session_id),
            .updated_at = {},
        })
        .has_value();
}

std::string normalise_to(const Json& value) {
    if (value.is_string()) return orvane_base::dump_compact(Json::array({value}));
    if (value.is_array()) return orvane_base::dump_compact(value);
    return {};
}

}  // namespace orvane_pull::service
