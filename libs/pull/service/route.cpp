/*
 * Decides where a preprocessed delivery goes: which binding it belongs to and which host session
 * continues it, or that it is refused for now. LocalRouter matches the recipient against the
 * stored bindings, then looks for a session in two places, first the outbound mail this one
 * answers, then the thread edge of its thread root. The outcome picks one of four factories, which
 * fill a DeliveryRoute so that its resolution word and optional fields agree. AllowAll skips the
 * lookups and takes the delivery as a new thread. Both routers only read here; the caller does the
 * recording.
 */
#include "pull/service/route.hpp"

#include "base/text.hpp"
#include "preprocess/headers.hpp"
#include "store/binding.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "store/thread_ledger.hpp"

namespace orvane_pull::service {

namespace fs = std::filesystem;
using orvane_base::Json;

namespace {

// Fills the five fields common to the four resolutions and leaves moved_from and moved_from_edge
// unset, so a factory that does not set them yields a route without them.
DeliveryRoute with(std::string address, std::string binding_path, std::string thread_root,
                   std::string session_id, std::string_view resolution) {
    DeliveryRoute route;
    route.address = std::move(address);
    route.binding_path = std::move(binding_path);
    route.thread_root = std::move(thread_root);
    route.session_id = std::move(session_id);
    route.resolution = resolution;
    return route;
}

}  // namespace

DeliveryRoute DeliveryRoute::fresh(std::string address, std::string binding_path,
                                   std::string thread_root, std::string session_id) {
    return with(std::move(address), std::move(binding_path), std::move(thread_root),
                std::move(session_id), kResolutionNew);
}

DeliveryRoute DeliveryRoute::followup(std::string address, std::string binding_path,
                                      std::string thread_root, std::string session_id) {
    return with(std::move(address), std::move(binding_path), std::move(thread_root),
                std::move(session_id), kResolutionFollowup);
}

DeliveryRoute DeliveryRoute::direct(std::string address, std::string binding_path,
                                    std::string thread_root, std::string session_id) {
    return with(std::move(address), std::move(binding_path), std::move(thread_root),
                std::move(session_id), kResolutionDirect);
}

// The one factory that sets the two moved fields, and it sets both together. `edge` tells which
// lookup noticed the change, kMovedFromThread or kMovedFromDirect.
DeliveryRoute DeliveryRoute::anchor_moved(std::string address, std::string binding_path,
                                          std::string thread_root, std::string session_id,
                                          std::string moved_from, std::string_view edge) {
    DeliveryRoute route = with(std::move(address), std::move(binding_path), std::move(thread_root),
                               std::move(session_id), kResolutionAnchorMoved);
    route.moved_from = std::move(moved_from);
    route.moved_from_edge = std::string(edge);
    return route;
}

std::string_view token(RouteSkip skip) {
    return skip == RouteSkip::Paused ? "paused" : "unknown";
}

// Each test drops out with none, which sends the caller on to the thread edge. The empty object
// stands in for the headers, so the parent id can come from the payload alone.
std::optional<DirectEdge> direct_edge(const fs::path& address_dir, const Json& payload) {
    const std::string parent =
        orvane_preprocess::headers::parent_message_id(payload, Json::object());
    if (parent.empty()) return std::nullopt;
    const auto record = orvane_store::meta::read(address_dir, parent);
    if (!record) return std::nullopt;
    const std::string* direction = orvane_base::string_member(*record, "direction");
    if (!direction || *direction != "outbound") return std::nullopt;
    // Trimmed before the test, so a session id of blanks counts as missing and does not become a
    // session the host cannot find.
    std::string session =
        std::string(orvane_base::trim(orvane_base::text_member(*record, "session_id")));
    if (session.empty()) return std::nullopt;
    return DirectEdge{
        std::move(session),
        std::string(orvane_base::trim(orvane_base::text_member(*record, "workspace_path")))};
}

fs::path address_dir_of(const fs::path& binding_path) {
    if (!binding_path.has_parent_path()) return binding_path.empty() ? fs::path(".") : fs::path();
    fs::path parent = binding_path.parent_path();
    // The root directory is its own parent: it has no parent of its own.
    if (parent == binding_path) return ".";
    return parent;
}

RouteResult LocalRouter::route(const RawDelivery& delivery, const Envelope& envelope,
                               const FreshSession& fresh_session) {
    if (!service_.home) return std::unexpected(RouteSkip::Unknown);
    std::string address = orvane_base::to_lower(orvane_base::trim(delivery.email));
    const auto bindings =
        orvane_store::binding::BindingFile::at(*service_.home).scan_with_system("");
    // Points into `bindings`, which therefore has to outlive every use of `found` below.
    const orvane_store::binding::FoundWithSystem* found = nullptr;
    for (const auto& binding : bindings) {
        if (binding.doc.email() == address && binding.doc.addresses_gateway(service_.base_url)) {
            found = &binding;
            break;
        }
    }
    if (!found) return std::unexpected(RouteSkip::Unknown);
    // Tested after the search, not inside it: a paused first match refuses the delivery even if a
    // later binding of the same address is active.
    if (found->doc.paused()) return std::unexpected(RouteSkip::Paused);

    // The text form goes into the route, while the directory below is taken from the native path,
    // so bytes that are not valid UTF-8 cannot mislead the lookups here.
    std::string binding_path = orvane_base::lossy_utf8(found->path.native());
    // The binding's own directory: the letter case of its name may differ from
    // address_dir_name of the lower-cased address, and the recording writes
    // there.
    const fs::path dir = address_dir_of(found->path);
    std::string root = envelope.thread_id;

    if (auto edge = direct_edge(dir, envelope.payload)) {
        // A move needs two known anchors that differ: a record with /a under a configured /b
        // starts a fresh session and reports /a as moved_from. When either anchor is empty there
        // is nothing to compare, and the recorded session is kept.
        if (!edge->anchor.empty() && !service_.anchor.empty() && edge->anchor != service_.anchor) {
            return DeliveryRoute::anchor_moved(std::move(address), std::move(binding_path),
                                               std::move(root), fresh_session(),
                                               std::move(edge->anchor), kMovedFromDirect);
        }
        return DeliveryRoute::direct(std::move(address), std::move(binding_path), std::move(root),
                                     std::move(edge->session_id));
    }

    using orvane_store::thread_ledger::ThreadResolution;
    // Reached only without a direct edge, so the session of the answered mail wins over the one of
    // the thread. The store gets fresh_session to call for a new id itself.
    auto choice = orvane_store::Store::at(dir).resolve_thread(root, service_.anchor, fresh_session);
    switch (choice.resolution) {
        case ThreadResolution::Followup:
            return DeliveryRoute::followup(std::move(address), std::move(binding_path),
                                           std::move(root), std::move(choice.session_id));
        case ThreadResolution::AnchorMoved:
            return DeliveryRoute::anchor_moved(std::move(address), std::move(binding_path),
                                               std::move(root), std::move(choice.session_id),
                                               choice.moved_from.value_or(""), kMovedFromThread);
        // Leaves the switch for the fresh route below, so the function still returns a route if no
        // case matches.
        case ThreadResolution::New:
            break;
    }
    return DeliveryRoute::fresh(std::move(address), std::move(binding_path), std::move(root),
                                std::move(choice.session_id));
}

// Never refuses and never calls fresh_session: the empty session id leaves the choice to the host.
// With the empty binding path, record_session has no place for a thread edge and writes none.
RouteResult AllowAll::route(const RawDelivery&, const Envelope& envelope, const FreshSession&) {
    return DeliveryRoute::fresh(address_, "", envelope.thread_id, "");
}

}  // namespace orvane_pull::service
