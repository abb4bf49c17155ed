// The pull service's configuration text: any JSON is a configuration, and a
// text that is not JSON fails with the reader's place and reason only, so a
// key in a broken configuration never reaches the error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "check.hpp"
#include "pull/service/config.hpp"

namespace {

using orvane_fuzz::fail;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = orvane_pull::service::config_from_json(text);
    const bool json = orvane_base::parse_json(text).has_value();
    if (config.has_value() != json) fail("configuration and JSON disagree", text);
    if (!config) {
        if (config.error().display() != orvane_base::parse_json(text).error())
            fail("not the reader's failure", config.error().display());
        return 0;
    }
    if (config->home && config->home->empty()) fail("empty home", "");
    if (config->month && config->month->empty()) fail("empty month", "");
    const auto copy = config->clone();
    if (copy.base_url != config->base_url || copy.home != config->home) fail("clone", "");
    return 0;
}
