/*
 * Splits on the trimmed raw_key of the answer: without one it only builds a failure reply, with
 * one it assembles the binding document in memory and then stores it. Names are checked before a
 * path is built from them, and the path is checked for another address's key before it is written.
 * Until the binding is on disk, each early exit after the key is known goes through not_stored,
 * which hands the document back. The gateway record and the workspace pointer follow only after
 * that write, and their failure does not undo the success.
 */
#include "tools/address/activation.hpp"

#include <cstdint>
#include <limits>
#include <system_error>

#include "base/text.hpp"
#include "store/binding.hpp"
#include "store/layout.hpp"
#include "store/private_write.hpp"
#include "tools/address/binding_ops.hpp"
#include "tools/address/replies.hpp"
#include "tools/reply.hpp"

namespace orvane_tools::address {

namespace fs = std::filesystem;
using orvane_base::Json;

namespace {

constexpr std::string_view kNotWritten =
    "the activation succeeded but the binding could not be written";

// Gives 0 when the status is missing or not an integer, so the text "404" counts as no status.
int64_t status_of(const Json& reply) {
    const Json* status = orvane_base::member(reply, "status");
    if (!status || !status->is_number_integer()) return 0;
    if (status->is_number_unsigned()) {
        // An unsigned value may not fit the signed result, so it is capped: 9223372036854775808
        // becomes 9223372036854775807 instead of turning negative.
        const auto value = status->get<uint64_t>();
        constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        return static_cast<int64_t>(value > kMax ? kMax : value);
    }
    return status->get<int64_t>();
}

// A name that outside input may give a directory: one plain component.
bool plain_name(std::string_view name) {
    // Rejecting the slash also stops names such as "../x", while dots inside a name, as in "a.b",
    // are fine.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Takes the binding by value so that callers can move it in; after the call the outcome holds the
// document and its key.
Outcome not_stored(std::string_view address, Json binding) {
    Outcome out;
    out.value = persist_failed(kNotWritten, address);
    out.unsaved = std::move(binding);
    return out;
}

}  // namespace

Outcome activate(std::string_view email, std::string_view gateway, const Host& host,
                 const Json& reply) {
    const std::string key(orvane_base::trim(orvane_base::text_member(reply, "raw_key")));
    if (key.empty()) {
        const Json* not_sent = orvane_base::member(reply, "not_sent");
        // Only a boolean true counts as not sent; a missing or differently typed member falls
        // through to the failure built from the status.
        if (not_sent && not_sent->is_boolean() && not_sent->get<bool>()) {
            return Outcome{
                activation_not_sent(orvane_base::text_member(reply, "error")), {}, {}, {}};
        }
        return Outcome{
            activation_failure(status_of(reply), orvane_base::text_member(reply, "error")),
            {},
            {},
            {}};
    }

    const std::string system_id(orvane_base::text_member(reply, "system_id"));
    // One spelling: the answer's address names the file, its directory, the
    // pointer and the reply in the form every later lookup uses.
    const std::string* answered = orvane_base::string_member(reply, "email_address");
    const std::string address =
        answered ? orvane_base::to_lower(orvane_base::trim(*answered)) : std::string(email);
    const size_t at = address.find('@');
    const std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
    const std::string agent_id = at == std::string::npos ? address : address.substr(0, at);

    Json binding = Json::object();
    binding["agent_id"] = agent_id;
    binding["email"] = address;
    binding["gateway_url"] = gateway;
    binding["domain"] = domain;
    binding["system_id"] = system_id;
    binding["api_key"] = key;
    // Blank host values are left out of the file instead of being stored as empty strings.
    if (auto id = orvane_base::trim(host.agent_system_id); !id.empty()) {
        binding["agent_system_id"] = id;
    }
    if (auto workspace = orvane_base::trim(host.workspace_path); !workspace.empty()) {
        binding["workspace_path"] = workspace;
    }
    binding["binding_source"] = "activate-address-code";
    binding["activated_at"] = host.now;
    // The expiry is copied in whatever JSON type the gateway used; a null is not stored.
    if (const Json* expires = orvane_base::member(reply, "expires_at");
        expires && !expires->is_null()) {
        binding["expires_at"] = *expires;
    }
    std::string manager(orvane_base::trim(orvane_base::text_member(reply, "manager_address")));
    if (!manager.empty()) binding["manager_address"] = manager;

    // Both names become directories below the home, and both derive from the answer, so this check
    // has to come before path_for.
    if (!plain_name(system_id) || !plain_name(orvane_store::layout::address_dir_name(address))) {
        return not_stored(address, std::move(binding));
    }
    const fs::path path =
        orvane_store::binding::BindingFile::at(host.home).path_for(system_id, address);
    // This must precede the write, which would otherwise replace the file and lose the other
    // address's key.
    if (holds_other_key(path, address)) return not_stored(address, std::move(binding));
    if (!orvane_store::privately::write_text(path, orvane_base::dump_pretty(binding) + "\n")) {
        return not_stored(address, std::move(binding));
    }

    const fs::path record = orvane_store::layout::gateway_record(
        orvane_store::layout::system_dir(host.home, system_id));
    std::error_code ec;
    // An existing record is left untouched, even if its content differs. A failed lookup reads as
    // false, and the write is then attempted.
    if (!fs::is_regular_file(record, ec)) {
        Json doc = Json::object();
        doc["gateway_url"] = gateway;
        doc["system_id"] = system_id;
        doc["domain"] = domain;
        doc["scope"] = "agent";
        // The record only helps later tools; the binding is what counts.
        (void)orvane_store::privately::write_text(record, orvane_base::dump_pretty(doc) + "\n");
    }

    Json out = reply::for_action(true, "bind", "activated");
    out["email_address"] = address;
    out["email"] = address;
    out["system_id"] = system_id;
    const Json* expires = orvane_base::member(reply, "expires_at");
    // Unlike the stored binding, the reply has expires_at even when the answer named none; it is
    // then an empty string.
    out["expires_at"] = expires ? *expires : Json("");
    out["manager_address"] = manager;
    out["config_path"] = path_text(path);
    out["gateway_calls"] = 1;
    // Called last, since it adds its two members to the finished reply; a pointer that cannot be
    // written shows there and leaves the action successful.
    pointer_write(host, system_id, address, out);
    return Outcome{std::move(out), std::move(binding), std::nullopt, std::nullopt};
}

}  // namespace orvane_tools::address
