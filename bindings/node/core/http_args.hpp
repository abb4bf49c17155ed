#pragma once
// The generic HTTP exports' argument and reply texts, apart from the engine.

#include <expected>
#include <string>
#include <string_view>

#include "transport/http.hpp"

namespace orvane_node {

// The host's headers JSON: an object whose string members become (name,
// value) pairs in object order. Failures: the `parse` message for "headers",
// "headers must be a JSON object", or "header \"<name>\" is not a string".
std::expected<orvane_transport::http::Headers, std::string> header_pairs(std::string_view json);

// Compact JSON: "status", the reply's fields in order, "error" (in the place
// of a field of that name, else after the fields), then "body" when the reply
// has a raw body text. Takes the reply so that its members move, not copy.
std::string reply_json(orvane_transport::http::Reply reply);

}  // namespace orvane_node
