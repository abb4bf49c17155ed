#pragma once
// The inbound run: one delivery fetched from the gateway turned into what the
// host hands to its agent. The payload is normalised, the gateway's ping and
// pong mails are taken out, the message id settled, contact profiles fetched,
// the mail's metadata recorded (it claims the names of the mail's records),
// the attachments fetched on up to four threads while the preprocessing chain
// runs on the calling thread, then saved with their text twins, and the
// snapshot recorded in the store. What cannot be done is left out, but for
// the claim of the mail's names in the store, without which it goes no further.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "preprocess/enrich.hpp"
#include "pull/link/sse.hpp"
#include "pull/service/config.hpp"
#include "pull/service/envelope.hpp"
#include "pull/service/sources.hpp"
#include "store/error.hpp"

namespace orvane_pull::service {

using link::RawDelivery;
using orvane_base::Json;

// A gateway probe mail, answered and acknowledged by the driver, never handed out.
struct Ping {
    std::string id;
    std::string reply_to;
    friend bool operator==(const Ping&, const Ping&) = default;
};
struct Pong {
    std::string id;
    friend bool operator==(const Pong&, const Pong&) = default;
};
using Intercepted = std::variant<Ping, Pong>;

// What the chain adds beside the payload.
struct ChainOut {
    std::string recipients_text;
    orvane_preprocess::enrich::TemplateVars ctx;
    std::string thread_id;
    std::string role_prompt;
};

inline constexpr std::string_view kPingMarker = "__orvane_ping__:";
inline constexpr std::string_view kPongMarker = "__orvane_pong__:";

// The remote sources one run reads from; the service owns them.
struct Sources {
    ProfileSource& profiles;
    const AttachmentSource& attachments;
};

// The delivery's body as a payload object: an object as it is, a text holding
// a JSON object parsed, anything else {"body": the body as delivered}.
Json normalise(const RawDelivery& delivery);

// A ping or pong, known by the trimmed "subject" starting with its exact
// marker; no I/O.
std::optional<Intercepted> intercept(const Json& payload);

// The rest of the run over a normalised payload that is no probe mail:
// message id, profiles, metadata, attachments beside the chain, saving,
// snapshot. With a home, a mail whose names cannot be claimed in the store
// (claim_inbound) is not run further: the store's failure, with nothing of
// the mail fetched or kept.
std::expected<Envelope, orvane_store::StoreError> complete(const ServiceConfig& config,
                                                           Sources sources,
                                                           const RawDelivery& delivery,
                                                           Json payload);

// normalise, intercept, then complete.
std::expected<std::variant<Envelope, Intercepted>, orvane_store::StoreError> preprocess(
    const ServiceConfig& config, Sources sources, const RawDelivery& delivery);

// The fixed preprocessing steps over the payload (changed in place): persona
// and system name, recipients and mentions, with a mail directory the thread
// summary and thread root, the template variables, the classification and,
// with a home, the filled role prompt.
ChainOut chain(const ServiceConfig& config, Json& payload, const Json& headers,
               const std::optional<std::filesystem::path>& mail);

// The message id of the payload, else of its first "message-id" header (any
// ASCII case), trimmed and without angle brackets.
std::string settle_message_id(const Json& payload, const Json& headers);

}  // namespace orvane_pull::service
