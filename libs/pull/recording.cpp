/*
 * Keeps on disk what the pull side learns from a mail or a session. For an inbound mail,
 * record_inbound locates the address's store through the binding file, writes the metadata record
 * and then, unless the binding switches raw snapshots off, the payload snapshot followed by its
 * search row. record_session separately ties a thread root to a session id, in the store that the
 * delivery route's binding path leads to. The inbound path drops the results of its writes, so its
 * caller learns nothing of a failure, while record_session hands its result back.
 */
#include "pull/recording.hpp"

#include "base/text.hpp"
#include "preprocess/payload.hpp"
#include "pull/calendar.hpp"
#include "store/binding.hpp"
#include "store/meta.hpp"
#include "store/search.hpp"
#include "store/store.hpp"
#include "store/thread_ledger.hpp"

namespace orvane_pull::service {

namespace {

namespace fs = std::filesystem;
using orvane_base::Json;
using orvane_preprocess::text_member;
using orvane_store::binding::BindingDoc;
using orvane_store::binding::BindingFile;

// The first of two payload texts that is not empty.
std::string first_text(const Json& payload, std::string_view key, std::string_view fallback) {
    // With "ts" empty and "date" set to D the result is D; with both empty it is empty. The chosen
    // view is copied, so the result does not depend on the payload's lifetime.
    const std::string_view text = text_member(payload, key);
    return std::string(text.empty() ? text_member(payload, fallback) : text);
}

// A metadata record the send side wrote for this id. An inbound mail that
// carries the id of a mail sent from here (an echo, or a forged Message-ID)
// must not replace it: the record is where a reply finds its session.
bool stored_outbound(const fs::path& address_dir, std::string_view m) {
    const auto record = orvane_store::meta::read(address_dir, m);
    // When nothing can be read the answer is no, and write_metadata goes on to write a record.
    if (!record) return false;
    const std::string* direction = orvane_base::string_member(*record, "direction");
    return direction && *direction == "outbound";
}

void write_metadata(const ServiceConfig& config, const orvane_store::Store& store,
                    const Json& payload, std::string_view m, std::string_view at) {
    const auto rel = orvane_store::meta::rel_path(m);
    // Only an outbound record blocks the write; a repeated inbound mail passes through here again.
    if (!rel || stored_outbound(store.address_dir(), m)) return;
    const Json* references = orvane_base::member(payload, "references");
    const Json record = orvane_store::meta::local_meta_payload(
        m, references ? *references : Json(nullptr), config.identity, "inbound", at);
    // A record that cannot be written is left out; the snapshot is still tried.
    (void)orvane_store::privately::write_text(store.address_dir() / *rel,
                                              orvane_base::dump_pretty(record));
}

void write_snapshot_and_row(const ServiceConfig& config, const orvane_store::Store& store,
                            const Json& payload, std::string_view m) {
    // A configured month wins over the clock. Without one the snapshot is filed under the UTC
    // month of recording, not that of the mail's own date.
    const std::string month = config.month ? *config.month : local_month();
    const fs::path path = store.snapshot_path(month, orvane_store::Direction::Inbound, m);
    if (!orvane_store::create_private_dirs(path.parent_path())) return;
    // Without the snapshot there is no row: the index points at what is on disk.
    if (!orvane_store::write_private(path, orvane_base::dump_pretty(payload))) return;

    const Json* to = orvane_base::member(payload, "to");
    const orvane_store::search::IndexRow row{
        .mid = std::string(m),
        .direction = "inbound",
        .ts = first_text(payload, "ts", "date"),
        .subject = std::string(text_member(payload, "subject")),
        .from_addr = first_text(payload, "sender", "from"),
        .to_json = to ? normalise_to(*to) : std::string(),
        .body = std::string(text_member(payload, "body")),
        .att_text = attachment_text(payload),
        .thread_id = {},
    };
    (void)orvane_store::search::index_row(store.mail_dir(), row);
}

}  // namespace

fs::path mail_dir(const ServiceConfig& config, const fs::path& home) {
    return BindingFile::at(home).address_dir(config.system_id, config.identity) / "mail";
}

void record_inbound(const ServiceConfig& config, const fs::path& home, const Json& payload,
                    std::string_view m) {
    if (m.empty()) return;
    const fs::path mail = mail_dir(config, home);
    // An empty address directory would leave the bare path "mail", which has no parent and so
    // names no store.
    if (!mail.has_parent_path()) return;
    const auto store = orvane_store::Store::at(mail.parent_path());
    write_metadata(config, store, payload, m, iso_now());
    // The metadata is written whatever the switch says. Turning snapshots off also stops the
    // search row, because both are made by the same helper.
    if (save_raw_snapshots(config, home)) write_snapshot_and_row(config, store, payload, m);
}

bool save_raw_snapshots(const ServiceConfig& config, const fs::path& home) {
    const auto doc = BindingFile::at(home).read(config.system_id, config.identity);
    // Snapshots are on by default: a binding that cannot be read, or is not there, does not turn
    // them off.
    if (!doc || !*doc) return true;
    // Case is folded first, so "OFF" and "No" switch snapshots off too; a text outside the four
    // words below leaves them on.
    const std::string v = orvane_base::ascii_lower((*doc)->text("save_raw_snapshots"));
    return !(v == "false" || v == "0" || v == "off" || v == "no");
}

bool record_session(const ServiceConfig& config, const DeliveryRoute& route,
                    std::string_view session_id) {
    // An edge needs both the thread it belongs to and the binding that locates its store; without
    // either nothing is written and the caller gets false.
    if (route.thread_root.empty() || route.binding_path.empty()) return false;
    const auto store = orvane_store::Store::at(address_dir_of(fs::path(route.binding_path)));
    return store.write_thread_edge(orvane_store::thread_ledger::ThreadEdge{
        .root = route.thread_root,
        .anchor = config.anchor,
        .workspace_path = {},
        .session_id = std::string(session_id),
        .updated_at = {},
    });
}

std::string normalise_to(const Json& value) {
    // A lone recipient becomes a one-element list, so "a" is indexed as ["a"], the same shape as a
    // payload that already carries an array. Other JSON types give an empty text.
    if (value.is_string()) return orvane_base::dump_compact(Json::array({value}));
    if (value.is_array()) return orvane_base::dump_compact(value);
    return {};
}

std::string attachment_text(const Json& payload) {
    const Json* twins = orvane_base::member(payload, "attachments_md");
    if (!twins || !twins->is_array()) return {};
    std::string out;
    bool first = true;
    for (const auto& twin : *twins) {
        const std::string* text = orvane_base::string_member(twin, "text");
        if (!text) continue;
        // The flag, rather than a test for empty output, decides on the separator: the texts ""
        // and "b" give a newline and then "b", so an empty first text still holds its place.
        if (!first) out += '\n';
        out += *text;
        first = false;
    }
    return out;
}

}  // namespace orvane_pull::service
