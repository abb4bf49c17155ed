#include "pull/service/recording.hpp"

#include "base/text.hpp"
#include "pull/service/calendar.hpp"
#include "store/binding.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/records.hpp"
#include "store/search/search.hpp"
#include "store/store.hpp"
#include "store/system_log.hpp"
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

std::expected<orvane_store::records::Claimed, orvane_store::StoreError> claim_inbound(
    const ServiceConfig& config, const fs::path& home, const Json& payload, std::string_view m,
    std::string_view month, bool attachments) {
    if (m.empty()) return orvane_store::records::Claimed{};
    const auto places = places_of(config, home);
    if (!places) return orvane_store::records::Claimed{};
    const Json* references = orvane_base::member(payload, "references");
    return orvane_store::records::claim_mail(
        *places, m, month, orvane_store::Direction::Inbound,
        {.record = orvane_store::meta::local_meta_payload(
             m, references ? *references : Json(nullptr), config.identity,
             orvane_store::direction_name(orvane_store::Direction::Inbound), iso_now()),
         .snapshot = save_raw_snapshots(config, home),
         .attachments = attachments});
}

void record_snapshot(const ServiceConfig& config, const fs::path& home, const Json& payload,
                     std::string_view m, const fs::path& path) {
    if (m.empty()) return;
    const auto places = places_of(config, home);
    if (!places) return;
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

void log_held(const ServiceConfig& config, const link::RawDelivery& delivery,
              const orvane_store::StoreError& error) {
    Json record = Json::object();
    record["src"] = "kernel";
    record["event"] = "mail-held";
    record["delivery_id"] = delivery.id;
    record["error"] = error.display();
    orvane_store::write_system_log(config.home, config.agent_system_id, record);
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
