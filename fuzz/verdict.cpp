// The host's verdict text: a verdict the service refuses changes nothing,
// and one it takes is read as read_verdict reads it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "check.hpp"
#include "pull/link/scripted_link.hpp"
#include "pull/service/config.hpp"
#include "pull/service/service.hpp"

namespace {

using orvane_fuzz::fail;
namespace service = orvane_pull::service;
namespace link = orvane_pull::link;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = service::read_verdict(text);
    service::PullService<link::ScriptedLink> pull(service::ServiceConfig::make("", ""),
                                                  link::ScriptedLink::from_json("{}"));
    const auto before = pull.stats();
    const auto fed = pull.feed_json(text);
    if (fed.has_value() != read.has_value()) fail("feed and read disagree");
    if (!fed) {
        if (fed.error() != read.error()) fail("another failure");
        if (pull.stats() != before) fail("a refused verdict changed the counters");
        return 0;
    }
    // Nothing was handed out: the verdict counts, nothing is acknowledged.
    if (pull.stats().acked != 0) fail("acknowledged without a delivery");
    return 0;
}
