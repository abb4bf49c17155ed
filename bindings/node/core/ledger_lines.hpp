#pragma once
// The nine named log-line templates the host renders through `ledgerLine`,
// and the capability words of the module. The module writes none of these
// lines itself.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace orvane_node {

inline constexpr std::array<std::string_view, 4> kCapabilities = {"did-sign", "did-verify",
                                                                  "sealed-v1", "did-http-auth"};

// Renders template `name` with the members of the JSON object `fields_json`
// (strings as text, booleans as true/false, numbers as JSON text; null,
// arrays and objects skipped). Fails with the "fields is not valid JSON: ..."
// text first, then "unknown ledger template \"name\"".
std::expected<std::string, std::string> ledger_line(std::string_view name,
                                                    std::string_view fields_json);

}  // namespace orvane_node
