#pragma once
// One signed exchange with the gateway, through the blocking bridge. Each call
// signs exactly what it sends (signed_headers of `who` for its method, path
// and body, empty bytes when it has none), puts `extra` after the signed
// lines, and blocks the calling thread until the exchange has ended. The HTTP
// client's own X-Orvane-Client and Accept lines come before them all. Nothing
// retries; failures are values.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/identity.hpp"
#include "transport/http.hpp"

namespace orvane_gateway {

using orvane_transport::http::Headers;
using orvane_transport::http::HttpError;
using orvane_transport::http::RawResponse;
using orvane_transport::http::Reply;
using orvane_transport::http::StreamLimits;
using orvane_transport::http::StreamResponse;

// The normalised answer; status 0 and the failure text when none came.
Reply request(const Identity& who, std::string_view method, std::string_view path,
              const std::optional<std::string>& body, const Headers& extra = {});

// Status and body bytes for every status, or the failure text.
std::expected<RawResponse, std::string> request_bytes(const Identity& who, std::string_view method,
                                                      std::string_view path,
                                                      const std::optional<std::string>& body,
                                                      const Headers& extra = {});

// Status and body bytes for every status, or the client's failure whole: one
// whose `refused` is set happened before anything was sent.
std::expected<RawResponse, HttpError> exchange(const Identity& who, std::string_view method,
                                               std::string_view path,
                                               const std::optional<std::string>& body,
                                               const Headers& extra = {});

// A signed GET of the event stream at `path`, open whatever its status and
// bounded by `limits`, or the failure text.
std::expected<StreamResponse, std::string> open_stream(const Identity& who, std::string_view path,
                                                       const StreamLimits& limits);

}  // namespace orvane_gateway
