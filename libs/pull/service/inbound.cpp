/*
 * Turns one raw delivery into an Envelope, or into an Intercepted when its subject starts with a
 * ping or pong marker. preprocess leads: normalise makes the body an object, intercept ends the
 * work early, and complete does the rest, running chain while the attachments are fetched. One
 * payload passes through the steps and gains keys on the way, so their order matters. Without a
 * home the mail is still enriched, but no attachment is fetched and no record claimed.
 */
#include "pull/service/inbound.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "ident/ident.hpp"
#include "ident/message_id.hpp"
#include "preprocess/attachments.hpp"
#include "preprocess/contacts.hpp"
#include "preprocess/headers.hpp"
#include "preprocess/prompt_chain.hpp"
#include "preprocess/roles.hpp"
#include "preprocess/thread.hpp"
#include "pull/service/calendar.hpp"
#include "pull/service/recording.hpp"
#include "store/attachments.hpp"
#include "store/records.hpp"

namespace orvane_pull::service {

namespace {

namespace fs = std::filesystem;
namespace pp = orvane_preprocess;
using orvane_base::text_member;

// At most this many attachments are fetched at once for one mail.
constexpr std::size_t kFetchThreads = 4;

using Fetched = std::optional<std::string>;  // the bytes, or none when the fetch failed

// Fetches every planned attachment on min(n, 4) threads while `run_chain`
// runs here. Worker k takes positions k, k + W, k + 2W, ... and hands its
// results back only when joined; a worker that ends abnormally leaves its
// positions as failed fetches.
template <class Chain>
std::vector<Fetched> fetch_beside(const AttachmentSource& source,
                                  const pp::attachments::AttachmentPlan& plan, Chain run_chain) {
    const std::size_t n = plan.items.size();
    // Six items give four workers: worker 0 takes positions 0 and 4, worker 1 takes 1 and 5,
    // workers 2 and 3 one each.
    const std::size_t workers = std::min(n, kFetchThreads);
    using Results = std::vector<std::pair<std::size_t, Fetched>>;
    // Sized once, before the threads start, because each worker holds a reference to its slot. No
    // lock is needed: a slot is read only after its worker is joined.
    std::vector<Results> results(workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t k = 0; k < workers; ++k) {
        // k is captured by value, since the loop changes it while earlier workers run.
        threads.emplace_back([&source, &plan, &out = results[k], k, workers, n] {
            try {
                // Gathered locally and handed over in one move, so an exception halfway leaves the
                // slot empty.
                Results mine;
                for (std::size_t at = k; at < n; at += workers) {
                    auto bytes = source.fetch(plan.items[at].id);
                    mine.emplace_back(at, bytes ? Fetched(std::move(*bytes)) : std::nullopt);
                }
                out = std::move(mine);
            } catch (...) {
                // Nothing of this worker counts; the others' results stand.
            }
        });
    }
    run_chain();
    // Starts as none throughout, so a position without a result reads as a failed fetch.
    std::vector<Fetched> fetched(n);
    for (std::size_t k = 0; k < workers; ++k) {
        threads[k].join();
        for (auto& [at, bytes] : results[k])
            fetched[at] = std::move(bytes);
    }
    return fetched;
}

// The part of "to" that names this mailbox: the first listed address whose
// base address is the identity's, else the whole text. A display name must
// never become the persona.
std::string own_to_address(std::string_view to, const ServiceConfig& config) {
    const std::string own = pp::headers::base_email(
        orvane_base::to_lower(orvane_base::trim(config.identity)), config.system_name);
    for (const auto& named : pp::headers::addrs(to)) {
        // Compares base forms but returns the address as listed, because chain takes the persona
        // and profile from it.
        if (pp::headers::base_email(named.email, config.system_name) == own) return named.email;
    }
    return std::string(to);
}

// Path bytes need not be UTF-8, but JSON text must be. The result may therefore differ from the
// path; the Envelope carries the paths themselves.
std::string path_text(const fs::path& path) {
    return orvane_base::lossy_utf8(path.native());
}

}  // namespace

// Gives an object whatever the body is, so that later steps can set keys on it. A string holding a
// JSON object becomes that object; the string "[1]" parses, but to an array, and becomes
// {"body":"[1]"}.
Json normalise(const RawDelivery& delivery) {
    const Json& body = delivery.body;
    if (body.is_object()) return body;
    if (body.is_string()) {
        // As the gateway link does: a text it cannot hold whole stays text.
        auto parsed = orvane_base::parse_json(body.get_ref<const std::string&>());
        if (parsed && parsed->is_object()) return std::move(*parsed);
    }
    return Json{{"body", body}};
}

// The marker must open the trimmed subject; what follows it is trimmed too. The results copy their
// texts, as the views point into a payload that preprocess drops.
std::optional<Intercepted> intercept(const Json& payload) {
    const std::string_view subject = orvane_base::trim(text_member(payload, "subject"));
    if (subject.starts_with(kPingMarker)) {
        return Ping{std::string(orvane_base::trim(subject.substr(kPingMarker.size()))),
                    std::string(text_member(payload, "from"))};
    }
    if (subject.starts_with(kPongMarker)) {
        return Pong{std::string(orvane_base::trim(subject.substr(kPongMarker.size())))};
    }
    return std::nullopt;
}

// The payload's own id wins, and headers are searched only when it is empty. The first header of
// that name decides: if its value is not a string, the id stays empty.
std::string settle_message_id(const Json& payload, const Json& headers) {
    std::string m(text_member(payload, "message_id"));
    if (m.empty() && headers.is_object()) {
        for (const auto& [name, value] : headers.items()) {
            if (!orvane_base::ascii_iequals(name, "message-id")) continue;
            if (value.is_string()) m = value.get<std::string>();
            break;
        }
    }
    return orvane_ident::message_id::unwrapped_trimmed(m);
}

// Needs none of the fetched bytes, so it can run beside the fetches. It changes payload in place
// without a lock, since the workers use only the plan and the source.
ChainOut chain(const ServiceConfig& config, Json& payload, const Json& headers,
               const std::optional<fs::path>& mail) {
    // A copy, because a view into payload might not outlast the changes below.
    const std::string to(text_member(payload, "to"));
    auto address = pp::enrich::parse_address(own_to_address(to, config), config.system_name);
    if (!config.host_context.personas_supported) address.persona.clear();
    payload["persona"] = address.persona;
    payload["sys_name"] = address.sys_name;
    pp::headers::apply(payload, headers, config.identity, address.profile, config.system_name);

    ChainOut out;
    out.recipients_text = pp::enrich::recipients_text(payload);
    if (mail) {
        pp::thread::preload(payload, *mail);
        out.thread_id = orvane_ident::thread_root(payload, headers);
        // A fallback, asked only when the message and its headers give no root.
        if (out.thread_id.empty()) out.thread_id = pp::thread::thread_id(payload);
    }
    // Built after the steps above so that it sees the keys they set, and before the role text,
    // whose template it fills.
    out.ctx = pp::enrich::build_ctx(payload, config.host_context);
    const auto hit = pp::prompt_chain::classify(payload, headers);
    const std::string_view mine = text_member(payload, "my_orvane_addr");
    // The key can be present but empty, as complete fills it only when it is absent.
    const std::string me = mine.empty() ? config.identity : std::string(mine);
    if (config.home) {
        const auto role = hit.role_file();
        const auto lookup = pp::roles::read_role(*config.home, config.system_id, me,
                                                 role ? *role : std::string(), hit.allows_common());
        out.role_prompt = pp::enrich::fill_template(lookup.text, out.ctx);
    }
    if (!out.role_prompt.empty()) payload["_role_prompt"] = out.role_prompt;
    return out;
}

// Fails only when the records cannot be claimed. A failed profile lookup, fetch or save just
// leaves its part out.
std::expected<Envelope, orvane_store::StoreError> complete(const ServiceConfig& config,
                                                           Sources sources,
                                                           const RawDelivery& delivery,
                                                           Json payload) {
    const std::string m = settle_message_id(payload, delivery.headers);
    payload["message_id"] = m;
    if (!payload.contains("my_orvane_addr")) payload["my_orvane_addr"] = config.identity;

    const auto addresses = pp::contacts::batch_addresses(payload);
    if (!addresses.empty()) {
        if (auto got = sources.profiles.fetch(addresses); got && *got) {
            pp::contacts::inject(payload, **got);
        }
    }

    std::optional<fs::path> mail;
    pp::attachments::AttachmentPlan plan;
    // The names of the mail's records, claimed before any file of the mail
    // is fetched or written (store/records.hpp).
    orvane_store::records::Claimed claimed;
    if (config.home) {
        mail = mail_dir(config, *config.home);
        const std::string month = config.month ? *config.month : local_month();
        // Planned without a directory, merely to learn whether the mail has attachments; the real
        // plan follows once a directory is claimed.
        const bool files = !pp::attachments::plan_in({}, payload).is_empty();
        if (!m.empty()) {
            auto got = claim_inbound(config, *config.home, payload, m, month, files);
            if (!got) return std::unexpected(std::move(got.error()));
            claimed = std::move(*got);
        } else if (files) {
            // Without a message id only an attachment directory is claimed, named after the
            // delivery id. The snapshot stays unset, so none is recorded below.
            auto dir = orvane_store::records::unnamed_attachments(
                {mail->parent_path(), *mail}, month, std::to_string(delivery.id));
            if (!dir) return std::unexpected(std::move(dir.error()));
            claimed.attachments = std::move(*dir);
        }
        if (claimed.attachments) plan = pp::attachments::plan_in(*claimed.attachments, payload);
    }

    ChainOut out;
    auto run_chain = [&] { out = chain(config, payload, delivery.headers, mail); };
    std::vector<fs::path> saved;
    std::vector<Json> twins;
    if (plan.is_empty()) {
        run_chain();
    } else {
        const auto fetched = fetch_beside(sources.attachments, plan, run_chain);
        for (std::size_t at = 0; at < plan.items.size(); ++at) {
            if (!fetched[at]) continue;
            const auto& item = plan.items[at];
            const std::string& bytes = *fetched[at];
            auto path = orvane_store::attachments::save_in(plan.directory, item.filename, bytes);
            if (!path) continue;
            // The conversion is tried only when there is no direct text twin. A file without
            // either is still saved, so positions in twins and saved need not match.
            auto twin = pp::attachments::markdown_twin_text(item.filename, bytes);
            if (!twin) twin = pp::attachments::converted_markdown(item.filename, bytes);
            if (twin) twins.push_back(std::move(*twin));
            saved.push_back(std::move(*path));
        }
    }
    // A directory that no file reached is not kept.
    if (claimed.attachments && saved.empty())
        orvane_store::records::drop_if_empty(*claimed.attachments);
    if (!twins.empty()) payload["attachments_md"] = Json(twins);
    if (!saved.empty()) {
        Json paths = Json::array();
        for (const auto& p : saved)
            paths.push_back(path_text(p));
        payload["attachments"] = std::move(paths);
    }
    // Comes after the role prompt, twins and paths are in payload, so that the snapshot has them,
    // and before the Envelope moves payload away.
    if (config.home && claimed.snapshot) {
        record_snapshot(config, *config.home, payload, m, *claimed.snapshot);
    }

    return Envelope{
        .delivery_id = delivery.id,
        .delivery_email = delivery.email,
        .payload = std::move(payload),
        .message_id = m,
        .recipients_text = std::move(out.recipients_text),
        .ctx = std::move(out.ctx),
        .thread_id = std::move(out.thread_id),
        .role_prompt = std::move(out.role_prompt),
        .attachments = std::move(saved),
        .attachments_md = std::move(twins),
    };
}

std::expected<std::variant<Envelope, Intercepted>, orvane_store::StoreError> preprocess(
    const ServiceConfig& config, Sources sources, const RawDelivery& delivery) {
    Json payload = normalise(delivery);
    // Returns before complete, so a ping or pong claims no record and fetches nothing.
    if (auto probe = intercept(payload)) return std::move(*probe);
    auto envelope = complete(config, sources, delivery, std::move(payload));
    if (!envelope) return std::unexpected(std::move(envelope.error()));
    return std::move(*envelope);
}

}  // namespace orvane_pull::service
