/*
 * Reads an extra value as text by look-up alone: a missing key inserts nothing.
 */
#include "host/carrier.hpp"

namespace orvane_host {

std::string HostContext::extra_str(const std::string& key) const {
    const auto it = extra.find(key);
    if (it == extra.end() || !it->second.is_string()) return {};
    return it->second.get<std::string>();
}

}  // namespace orvane_host
