/*
 * Builds hosted services by wrapping either a gateway link or a scripted one in an AnyLink and
 * moving it, together with the configuration, into a new HostedService.
 */
#include "pull/service/hosted.hpp"

#include <utility>

#include "pull/link/scripted_link.hpp"

namespace orvane_pull::service {

link::HttpLink gateway_link(const ServiceConfig& config) {
    return link::HttpLink(config.gateway(), config.ping_timeout_ms);
}

std::unique_ptr<HostedService> over_gateway(ServiceConfig config) {
    // Reads config, so it must come before the move below.
    link::AnyLink link(gateway_link(config));
    return std::make_unique<HostedService>(std::move(config), std::move(link));
}

std::unique_ptr<HostedService> over_script(ServiceConfig config, std::string_view script_json) {
    link::AnyLink link(link::ScriptedLink::from_json(script_json));
    return std::make_unique<HostedService>(std::move(config), std::move(link));
}

}  // namespace orvane_pull::service
