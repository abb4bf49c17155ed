/*
 * Joins signing and sending. Each function first builds the signed headers from the same method,
 * path and body that it then passes to the blocking bridge, so the signature and the request
 * cannot differ. The functions vary only in the form of answer they give back; the identity
 * supplies both the signing fields and the client settings.
 */
#include "gateway/call.hpp"

#include "gateway/signed_headers.hpp"
#include "transport/blocking.hpp"

namespace orvane_gateway {

namespace blocking = orvane_transport::blocking;

namespace {

Headers headers_of(const Identity& who, std::string_view method, std::string_view path,
                   const std::optional<std::string>& body, const Headers& extra) {
    // A missing body and an empty one are signed alike, as zero bytes. The callers still pass the
    // optional itself to the bridge, so that difference is not lost there.
    Headers headers = signed_headers(who, method, path, body ? *body : std::string_view());
    // Appended without looking for names already present: an extra line that repeats a signed name
    // is added beside it and does not replace it.
    headers.insert(headers.end(), extra.begin(), extra.end());
    return headers;
}

}  // namespace

Reply request(const Identity& who, std::string_view method, std::string_view path,
              const std::optional<std::string>& body, const Headers& extra) {
    const Headers headers = headers_of(who, method, path, body, extra);
    return blocking::request(who.http(), method, path, body, headers);
}

std::expected<RawResponse, std::string> request_bytes(const Identity& who, std::string_view method,
                                                      std::string_view path,
                                                      const std::optional<std::string>& body,
                                                      const Headers& extra) {
    const Headers headers = headers_of(who, method, path, body, extra);
    return blocking::request_bytes(who.http(), method, path, body, headers);
}

std::expected<RawResponse, HttpError> exchange(const Identity& who, std::string_view method,
                                               std::string_view path,
                                               const std::optional<std::string>& body,
                                               const Headers& extra) {
    const Headers headers = headers_of(who, method, path, body, extra);
    return blocking::exchange(who.http(), method, path, body, headers);
}

std::expected<StreamResponse, std::string> open_stream(const Identity& who, std::string_view path,
                                                       const StreamLimits& limits) {
    // Built directly, since a stream has neither a body nor extra lines. The method signed here
    // must stay the one that the stream is opened with.
    const Headers headers = signed_headers(who, "GET", path, "");
    return blocking::open_stream(who.http(), path, headers, limits);
}

}  // namespace orvane_gateway
