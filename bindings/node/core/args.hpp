#pragma once
// Reading JSON arguments at the boundary, with the failure text the host sees.

#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace orvane_node {

// Reads a JSON value of any kind. The failure is `word`, " is not valid JSON: "
// and the reader's description of the fault.
std::expected<orvane_base::Json, std::string> parse(std::string_view text, std::string_view word);

// `text` in double quotes, with double quotes, backslashes and control
// characters escaped by a backslash, for naming a value in a message.
std::string quoted(std::string_view text);

}  // namespace orvane_node
