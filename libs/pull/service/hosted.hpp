#pragma once
// The pull service as a host runs it, and the one place its link is chosen:
// the PullService class and the registry both make theirs here. Every hosted
// service holds an AnyLink, the gateway's or a script's.

#include <memory>
#include <string_view>

#include "pull/link/any_link.hpp"
#include "pull/link/http_link.hpp"
#include "pull/service/config.hpp"
#include "pull/service/service.hpp"

namespace orvane_pull::service {

using HostedService = PullService<link::AnyLink>;

// The gateway link of the configuration: its gateway identity and its
// ping_timeout_ms. No I/O.
link::HttpLink gateway_link(const ServiceConfig& config);

// A service over gateway_link(config). No I/O.
std::unique_ptr<HostedService> over_gateway(ServiceConfig config);

// A service over the scripted link of `script_json` (link/scripted_link.hpp).
// No I/O; never fails.
std::unique_ptr<HostedService> over_script(ServiceConfig config, std::string_view script_json);

}  // namespace orvane_pull::service
