#pragma once
// Which binding and which host session a preprocessed delivery belongs to.
// A router is owned by its pull service and called on the thread that drives
// it; it writes nothing (the service writes ledger lines and thread edges).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "pull/link/sse.hpp"
#include "pull/service/config.hpp"
#include "pull/service/envelope.hpp"

namespace orvane_pull::service {

using link::RawDelivery;

inline constexpr std::string_view kResolutionNew = "new";
inline constexpr std::string_view kResolutionFollowup = "followup";
inline constexpr std::string_view kResolutionDirect = "direct";
inline constexpr std::string_view kResolutionAnchorMoved = "anchor-moved";
inline constexpr std::string_view kMovedFromThread = "thread";
inline constexpr std::string_view kMovedFromDirect = "direct";

struct DeliveryRoute {
    std::string address;       // the recipient, trimmed and lower-cased; or the identity
    std::string binding_path;  // the matched binding file as lossy UTF-8; empty without a home
    std::string thread_root;   // the envelope's thread id
    std::string session_id;    // empty: the host chooses a session
    std::string resolution;    // one of the kResolution words
    std::optional<std::string> moved_from;       // "anchor-moved" only: the anchor before
    std::optional<std::string> moved_from_edge;  // "anchor-moved" only: "thread" or "direct"

    // Each resolution with exactly the fields it carries.
    static DeliveryRoute fresh(std::string address, std::string binding_path,
                               std::string thread_root, std::string session_id);
    static DeliveryRoute followup(std::string address, std::string binding_path,
                                  std::string thread_root, std::string session_id);
    static DeliveryRoute direct(std::string address, std::string binding_path,
                                std::string thread_root, std::string session_id);
    static DeliveryRoute anchor_moved(std::string address, std::string binding_path,
                                      std::string thread_root, std::string session_id,
                                      std::string moved_from, std::string_view edge);

    friend bool operator==(const DeliveryRoute&, const DeliveryRoute&) = default;
};

// A refusal leaves the delivery unacknowledged, so the gateway sends it again.
enum class RouteSkip {
    Unknown,  // no home, or no binding of the address on this gateway
    Paused,   // the binding found is paused
};

// "unknown" or "paused".
std::string_view token(RouteSkip skip);

using RouteResult = std::expected<DeliveryRoute, RouteSkip>;
// Yields a session id each time it is called (the pull service's yields "").
using FreshSession = std::function<std::string()>;

class Router {
  public:
    virtual ~Router() = default;
    // Reads the delivery's email and the envelope's thread id and payload.
    virtual RouteResult route(const RawDelivery& delivery, const Envelope& envelope,
                              const FreshSession& fresh_session) = 0;
};

// The session recorded with an outbound mail that this mail answers.
struct DirectEdge {
    std::string session_id;  // trimmed, never empty
    std::string anchor;      // the record's "workspace_path" trimmed; may be empty
    friend bool operator==(const DirectEdge&, const DirectEdge&) = default;
};

// The payload's own parent id (headers are not consulted) names a metadata
// record in the directory with "direction" "outbound" and a non-blank
// "session_id". Never fails; anything else gives none.
std::optional<DirectEdge> direct_edge(const std::filesystem::path& address_dir,
                                      const orvane_base::Json& payload);

// The binding file's parent directory; "." when it has none.
std::filesystem::path address_dir_of(const std::filesystem::path& binding_path);

// Routes by the bindings under the configured home: the first binding, in
// scan order, of the trimmed, lower-cased email on the configured gateway.
// The session comes from a direct edge, else from the thread edge in the
// binding's own directory (where the recording writes thread edges).
class LocalRouter final : public Router {
  public:
    explicit LocalRouter(ServiceConfig service) : service_(std::move(service)) {}
    RouteResult route(const RawDelivery& delivery, const Envelope& envelope,
                      const FreshSession& fresh_session) override;

  private:
    ServiceConfig service_;
};

// Without a home: every delivery to the configured identity, as a new thread.
class AllowAll final : public Router {
  public:
    explicit AllowAll(std::string address) : address_(std::move(address)) {}
    RouteResult route(const RawDelivery& delivery, const Envelope& envelope,
                      const FreshSession& fresh_session) override;

  private:
    std::string address_;
};

}  // namespace orvane_pull::service
