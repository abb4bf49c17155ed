/*
 * Answers one action on one mailbox address by reading and changing its binding files under the
 * home. lifecycle normalises and checks the request, takes the address's lock and looks up what
 * exists with traces, then hands over to bind_address or, for the other actions, act_on_binding.
 * The lookup has to happen under the lock, because the later steps trust what it found.
 * bind_address tries the local answers first and reaches the gateway last. Each path ends in an
 * Outcome whose reply is for the agent and whose optional bindings tell the host what became
 * active or stopped.
 */
#include "tools/address/lifecycle.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <system_error>

#include "base/text.hpp"
#include "store/binding.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"
#include "store/system_log.hpp"
#include "tools/address/activation.hpp"
#include "tools/address/binding_ops.hpp"
#include "tools/address/replies.hpp"
#include "tools/reply.hpp"

namespace orvane_tools::address {

namespace fs = std::filesystem;
using orvane_base::Json;
using orvane_store::binding::BindingFile;

namespace {

std::string normalised(std::string_view text) {
    return orvane_base::to_lower(orvane_base::trim(text));
}

// Calls on one address run one after another within the process: a pause
// that read the binding before an unbind renamed it would otherwise write it
// back, and the unbind reported as done would be undone.
std::mutex& address_lock(std::string_view address) {
    // The lock is picked by directory name rather than by address, so two addresses that share a
    // directory, and so the same files, also share a mutex. Unrelated addresses may hash to the
    // same one of the 64 stripes, which only makes them wait for each other. The array is static
    // and never grows, so a returned reference stays valid.
    static std::array<std::mutex, 64> stripes;
    return stripes[std::hash<std::string>{}(orvane_store::layout::address_dir_name(address)) %
                   stripes.size()];
}

Json refusal(std::string_view action, std::string_view reason, std::string_view error) {
    Json out = reply::for_action(false, action, reason);
    out["error"] = error;
    return out;
}

// Leaves the three binding slots empty, which tells the host that nothing changed. Paths that do
// change the active set fill in `added` or `removed` afterwards.
Outcome reply_only(Json value) {
    return Outcome{std::move(value), std::nullopt, std::nullopt, std::nullopt};
}

// Records the refusal under the same reason and error_code as the reply built in second_address,
// so the two can be matched. It holds both addresses, but neither the activation code nor a key.
void log_refusal(const Host& host, std::string_view email, std::string_view existing) {
    Json record = Json::object();
    record["ts"] = host.now;
    record["src"] = "kernel";
    record["success"] = false;
    record["event"] = "orvane-address-refused";
    record["action"] = "bind";
    record["reason"] = "second-address";
    record["error_code"] = "SINGLE_ADDRESS_HOST";
    record["failed"] = "wake";
    record["retryable"] = false;
    record["email"] = email;
    record["existing_email"] = existing;
    record["address_model"] = host.address_model;
    // The home is never blank here: lifecycle refuses a blank home first.
    orvane_store::write_system_log(host.home, host.agent_system_id, record);
}

// Needs a non-empty `others`: the first address is named in the log and the error text, and the
// whole list goes into existing_emails.
Outcome second_address(const Host& host, std::string_view email,
                       const std::vector<std::string>& others) {
    log_refusal(host, email, others.front());
    Json out = reply::for_action(false, "bind", "second-address");
    out["error_code"] = "SINGLE_ADDRESS_HOST";
    out["failed"] = "wake";
    out["error"] = "this host holds a single active address (" + others.front() +
                   "); unbind it before binding " + std::string(email) +
                   " \u2014 no activation code was consumed";
    out["hint"] =
        "unbind the current mailbox first, or run on a multi-address host; the activation code "
        "was NOT consumed";
    out["retryable"] = false;
    out["email"] = email;
    out["existing_email"] = others.front();
    out["existing_emails"] = others;
    return reply_only(std::move(out));
}

// Brings an archived binding back without a gateway call. The live path is derived from the
// archived name, restore does the file work, and the file is then read again so that the host gets
// what is really on disk.
Outcome restore_archived(const Host& host, std::string_view email, const fs::path& archived) {
    std::string name = path_text(archived.filename());
    using orvane_store::layout::kArchivedSuffix;
    // The suffix is stripped repeatedly, so a name that carries it twice still leads back to the
    // plain binding name.
    while (name.ends_with(kArchivedSuffix))
        name.resize(name.size() - kArchivedSuffix.size());
    const fs::path path = archived.parent_path() / name;
    const std::string shown = path_text(path);

    const RestoreResult result = restore(path, email);
    if (!result.success) {
        Json out = restore_failed(email, result.reason, shown);
        if (result.detail) out["detail"] = *result.detail;
        return reply_only(std::move(out));
    }
    Json binding = orvane_store::read_json(path).value_or(Json());
    // Several addresses can map to one directory, so the address inside the file decides whether
    // this is the binding that was asked for. On a mismatch neither the pointer nor `added` is
    // set.
    if (!same_address(orvane_base::text_member(binding, "email"), email)) {
        return reply_only(restore_email_mismatch(email, shown));
    }
    const std::string system_id(orvane_base::text_member(binding, "system_id"));
    // The reply starts with pointer_written false and an empty pointer_path. pointer_write is
    // given the reply as well, so it has to run before the reply is moved into the outcome.
    Json out = restored(email, system_id, shown, false, "");
    pointer_write(host, system_id, email, out);
    return Outcome{std::move(out), std::move(binding), std::nullopt, std::nullopt};
}

// Works through the cases in a fixed order: single-address refusal, already bound, archived
// restore, missing code, missing gateway, activation. Everything before the last step is settled
// locally, so none of those answers can spend the code.
Outcome bind_address(const Request& request, const Host& host, Activation& activation,
                     std::string_view email, const Traces& found) {
    // This comes before the already-bound check, so on a single-address host even an address that
    // has a key is refused while another one is active. Paused bindings don't count, since
    // other_active_addresses skips them.
    if (host.address_model == "single") {
        const auto others = other_active_addresses(host.home, email);
        if (!others.empty()) return second_address(host, email, others);
    }
    if (found.active) {
        const std::string* key = orvane_base::string_member(found.active->binding, "api_key");
        // A binding whose key is absent or blank can't receive, so it doesn't count as bound and
        // the call goes on to a restore or an activation.
        if (key && !orvane_base::trim(*key).empty()) {
            const std::string system_id(
                orvane_base::text_member(found.active->binding, "system_id"));
            Json out = already_bound(email, system_id, path_text(found.active->path), false, "");
            pointer_write(host, system_id, email, out);
            return reply_only(std::move(out));
        }
    }
    const std::string_view code = orvane_base::trim(request.code);
    // An archive is used only when no code was given. With a code the call goes on to activation
    // even if an archived binding exists.
    if (code.empty() && found.archived) return restore_archived(host, email, *found.archived);
    if (code.empty()) {
        Json out = reply::for_action(false, "bind", "not-bound");
        out["error_code"] = "NO_ACTIVATION_CONTEXT";
        out["error"] =
            "no local binding (active or archived) for this address and no activation code given";
        out["hint"] = "binding happens during install; nothing to do in this conversation";
        out["retryable"] = false;
        out["email"] = email;
        return reply_only(std::move(out));
    }
    // The gateway named in the request wins, and the host's environment value is used only when
    // that one is blank.
    std::string gateway(orvane_base::trim(request.gateway_url));
    if (gateway.empty()) gateway = orvane_base::trim(host.env_gateway_url);
    if (gateway.empty()) {
        Json out = refusal("bind", "gateway-url-required",
                           "gateway_url is required for cloud activation (or set ORVANE_GW_URL)");
        out["email"] = email;
        return reply_only(std::move(out));
    }
    // The single gateway call of the tool. The answer goes unchanged to activate, which turns it
    // into files and a reply.
    const Json answer =
        activation.activate(code, email, gateway, orvane_base::trim(host.agent_system_id),
                            orvane_base::trim(host.workspace_path));
    return activate(email, gateway, host, answer);
}

// Handles move, pause and resume by name and treats what is left as unbind. That relies on
// lifecycle having refused unknown actions and taken bind out beforehand.
Outcome act_on_binding(std::string_view action, const Host& host, std::string_view email,
                       const Traces& found) {
    // An archived binding alone is not enough for these actions; it only adds the hint that bind
    // can restore it.
    if (!found.active) {
        std::string error = "no active local binding for " + std::string(email);
        if (found.archived) error += " (an archived binding exists \u2014 use bind to restore it)";
        Json out = refusal(action, "not-bound", error);
        out["email"] = email;
        return reply_only(std::move(out));
    }
    const Json& binding = found.active->binding;
    const fs::path& path = found.active->path;
    // A move changes nothing on disk. The reply reports the present anchor and system so that the
    // agent can explain why a new code is needed.
    if (action == "move") {
        const std::string workspace(
            orvane_base::trim(orvane_base::text_member(binding, "workspace_path")));
        const Json* system_id = orvane_base::member(binding, "system_id");
        Json out = reply::for_action(false, "move", "re-activation-required");
        out["email"] = email;
        out["error"] = "this address is bound to " +
                       (workspace.empty() ? std::string("(no anchor)") : workspace) +
                       " and the gateway keeps that anchor; moving it requires re-activation (a "
                       "new address code) \u2014 editing the binding locally only makes the pull "
                       "fail with anchor_mismatch";
        out["system_id"] = system_id ? *system_id : Json();
        out["workspace_path"] = workspace;
        return reply_only(std::move(out));
    }
    if (action == "pause" || action == "resume") {
        const bool pausing = action == "pause";
        PauseResult result = set_paused(path, pausing, email);
        const std::string shown = path_text(path);
        Outcome out = reply_only(pausing ? paused(email, result.success, result.reason, shown)
                                         : resumed(email, result.success, result.reason, shown));
        // The host is handed the binding as it now is, receiving again.
        if (!pausing && result.success && result.reason == "resumed") out.added = result.written;
        return out;
    }
    // The pointer fields start out false and empty and are filled in only once the binding has
    // been archived, so a failed unbind leaves the pointer alone.
    const ArchiveResult result = archive(path, email);
    UnbindFacts facts{result.success,
                      result.reason,
                      path_text(path),
                      path_text(result.archived),
                      result.detail,
                      false,
                      ""};
    const bool archived = result.success && result.reason == "archived";
    if (archived) {
        const PointerClear pointer = pointer_clear(host, email);
        facts.pointer_cleared = pointer.cleared;
        facts.pointer_path = pointer.path;
    }
    Outcome out = reply_only(unbound(email, facts));
    // `binding` refers to the copy that traces read before the file was archived, so the host
    // still gets the full content.
    if (archived) out.removed = binding;
    return out;
}

}  // namespace

std::string address_of(const Json& binding) {
    return normalised(orvane_base::text_member(binding, "email"));
}

// Walks the system directories in sorted order and keeps the first match of each kind. The active
// and the archived file may therefore come from different systems.
Traces traces(const fs::path& home, std::string_view address) {
    Traces out;
    const std::string needle = normalised(address);
    const std::string dir = orvane_store::layout::address_dir_name(needle);
    // An empty name or "." would mean the system directory itself and ".." its parent, so such an
    // address is treated as having no files.
    if (dir.empty() || dir == "." || dir == "..") return out;
    for (const fs::path& system :
         orvane_store::binding::sorted_subdirs(orvane_store::layout::systems_dir(home))) {
        const fs::path path = orvane_store::layout::binding_file(system / dir);
        if (!out.active) {
            // The directory name alone doesn't prove ownership, so the address in the file must
            // match too. A file that can't be read is passed over and the search goes on.
            if (auto value = orvane_store::read_json(path); value && address_of(*value) == needle) {
                out.active = Traces::Active{std::move(*value), path};
            }
        }
        if (!out.archived) {
            const fs::path archived = orvane_store::layout::archived_binding_file(path);
            // With the error_code overload a filesystem error counts as no archived file instead
            // of throwing. The archive is matched by directory only; restore_archived checks its
            // address later.
            std::error_code ec;
            if (fs::is_regular_file(archived, ec)) out.archived = archived;
        }
        if (out.active && out.archived) break;
    }
    return out;
}

std::vector<std::string> other_active_addresses(const fs::path& home, std::string_view address) {
    const std::string needle = normalised(address);
    std::vector<std::string> out;
    for (const auto& found : BindingFile::at(home).scan("")) {
        const std::string email = address_of(found.doc.fields);
        // Bindings without an address, the address itself and paused bindings don't take up the
        // single active place.
        if (email.empty() || email == needle || found.doc.paused()) continue;
        // An address bound under two systems is listed once, at its first position. The linear
        // search keeps the scan order, which decides the address that second_address names.
        if (std::find(out.begin(), out.end(), email) == out.end()) out.push_back(email);
    }
    return out;
}

// The checks run from action to address to home, so a request with several faults is answered for
// the first one. Only the home refusal can name the address, because by then it is known to be
// present.
Outcome lifecycle(const Request& request, const Host& host, Activation& activation) {
    const std::string action = normalised(request.action);
    static constexpr std::string_view kActions[] = {"bind", "pause", "resume", "unbind", "move"};
    if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions)) {
        return reply_only(
            refusal(action, "bad-action", "action must be one of bind|pause|resume|unbind|move"));
    }
    const std::string email = normalised(request.email);
    if (email.empty()) {
        return reply_only(
            refusal(action, "missing-email", "email is required \u2014 the mailbox this acts on"));
    }
    // Every file of the tool lies under the home. A blank one is no home: it
    // would put the bindings, their API keys included, under whatever the
    // process's working directory is.
    if (orvane_base::trim(host.home.native()).empty()) {
        Json out = refusal(action, "missing-home",
                           "home is required \u2014 the agent home that holds the bindings");
        out["email"] = email;
        return reply_only(std::move(out));
    }
    // Held until the reply is built, including the gateway call of a bind. A second bind of the
    // same address in this process therefore waits and then sees the binding the first one stored,
    // instead of redeeming again.
    std::lock_guard lock(address_lock(email));
    const Traces found = traces(host.home, email);
    if (action == "bind") return bind_address(request, host, activation, email, found);
    return act_on_binding(action, host, email, found);
}

}  // namespace orvane_tools::address
