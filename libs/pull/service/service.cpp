/*
 * Turns the service's results into JSON for the host and reads the host's verdicts back. step_json
 * and stats_json write compact text; read_verdict goes the other way and maps a status word to a
 * HostVerdict, failing before it builds anything if the word is unknown. The two ledger-line
 * builders and the saturating bump serve the driver, which calls them as deliveries are handed out
 * and answered.
 */
#include "pull/service/service.hpp"

#include "base/quote.hpp"
#include "base/text.hpp"
#include "pull/service/calendar.hpp"

namespace orvane_pull::service {

namespace {

using orvane_base::Json;

// An absent value is written as null, so a deliver step carries the same keys whatever its
// resolution.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// Joins the envelope and the route into one flat object. The email is the one the envelope
// carries, not the route's lower-cased address, and the route's address and binding path are not
// passed on.
Json deliver_json(const step::Deliver& d) {
    const Envelope& e = d.envelope;
    const DeliveryRoute& r = d.route;
    Json ctx = Json::object();
    for (const auto& [key, value] : e.ctx)  // a std::map: keys in ascending byte order
        ctx[key] = value;
    Json attachments = Json::array();
    // Paths are native bytes and JSON strings must be UTF-8, hence the lossy conversion.
    for (const auto& path : e.attachments)
        attachments.push_back(orvane_base::lossy_utf8(path.native()));
    Json out = Json::object();
    out["step"] = "deliver";
    out["delivery_id"] = e.delivery_id;
    out["email"] = e.delivery_email;
    out["message_id"] = e.message_id;
    out["session_id"] = r.session_id;
    out["resolution"] = r.resolution;
    out["moved_from"] = optional_text(r.moved_from);
    out["moved_from_edge"] = optional_text(r.moved_from_edge);
    out["thread_root"] = r.thread_root;
    out["payload"] = e.payload;
    out["recipients_text"] = e.recipients_text;
    out["ctx"] = std::move(ctx);
    out["role_prompt"] = e.role_prompt;
    out["attachments"] = std::move(attachments);
    out["attachments_md"] = Json(e.attachments_md);
    return out;
}

}  // namespace

void bump(std::uint64_t& counter, std::uint64_t n) {
    // Compares with the room left instead of adding first, since an unsigned sum would wrap. With
    // 2 left below the maximum, adding 5 gives the maximum; adding 2 takes the sum and lands
    // exactly on it.
    counter = n > std::numeric_limits<std::uint64_t>::max() - counter
                  ? std::numeric_limits<std::uint64_t>::max()
                  : counter + n;
}

std::string step_json(const Step& step) {
    if (const auto* d = std::get_if<step::Deliver>(&step)) {
        return orvane_base::dump_compact(deliver_json(*d));
    }
    Json out = Json::object();
    if (const auto* idle = std::get_if<step::Idle>(&step)) {
        out["step"] = "idle";
        out["ms"] = idle->ms;
    } else {
        // Stop is the one alternative left after Deliver and Idle; std::get would throw for
        // another one added to Step without a branch here.
        const auto& stop = std::get<step::Stop>(step);
        out["step"] = "stop";
        out["reason"] = stop.reason;
        out["fatal"] = stop.fatal;
    }
    return orvane_base::dump_compact(out);
}

std::string stats_json(const ServiceStats& s) {
    Json out = Json::object();
    out["delivered"] = s.delivered;
    out["acked"] = s.acked;
    out["skipped"] = s.skipped;
    out["failed"] = s.failed;
    out["intercepted"] = s.intercepted;
    out["round_errors"] = s.round_errors;
    return orvane_base::dump_compact(out);
}

std::expected<ReadVerdict, PullError> read_verdict(std::string_view text) {
    auto parsed = orvane_base::parse_json_named(text, "verdict");
    if (!parsed) return std::unexpected(PullError::input(std::move(parsed.error())));
    const Json& v = *parsed;
    // Compared exactly, so "Accepted" or a padded word ends in the error below. Skipped takes its
    // text from "reason", the other four from "detail".
    const std::string_view status = orvane_base::text_member(v, "status");
    std::optional<HostVerdict> verdict;
    if (status == "accepted") {
        verdict = HostVerdict::accepted(std::string(orvane_base::text_member(v, "detail")));
    } else if (status == "unconfirmed") {
        verdict = HostVerdict::unconfirmed(std::string(orvane_base::text_member(v, "detail")));
    } else if (status == "skipped") {
        verdict = HostVerdict::skipped(std::string(orvane_base::text_member(v, "reason")));
    } else if (status == "unsupported") {
        verdict = HostVerdict::unsupported(std::string(orvane_base::text_member(v, "detail")));
    } else if (status == "failed") {
        verdict = HostVerdict::failed(std::string(orvane_base::text_member(v, "detail")));
    } else {
        return std::unexpected(
            PullError::input("unknown verdict status " + orvane_base::quoted(status)));
    }
    // The session id is passed on untested; feed_json takes an empty one as no session.
    return ReadVerdict{std::move(*verdict), std::string(orvane_base::text_member(v, "session_id"))};
}

Json inbound_line(const Json& payload) {
    Json line = Json::object();
    line["ts"] = iso_now();
    line["event"] = "inbound";
    line["from"] = orvane_base::text_member(payload, "from");
    line["to"] = orvane_base::text_member(payload, "to");
    line["subject"] = orvane_base::text_member(payload, "subject");
    return line;
}

// Written when the host confirms the delivery, before the gateway is asked, so `acked` is a
// constant 1 for this one id and not the gateway's count.
Json ack_line(std::uint64_t delivery_id) {
    Json line = Json::object();
    line["ts"] = iso_now();
    line["event"] = "ack";
    line["delivery_id"] = delivery_id;
    line["acked"] = 1;
    return line;
}

}  // namespace orvane_pull::service
