// One delivery of any headers and body through the inbound run of a pull
// service without a home, over a scripted link: the service hands it out
// once (or takes it out as a probe mail), every step is JSON, and the
// delivery is acknowledged once it is accepted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/json.hpp"
#include "check.hpp"
#include "pull/link/scripted_link.hpp"
#include "pull/service/config.hpp"
#include "pull/service/service.hpp"

namespace {

using orvane_fuzz::fail;
using orvane_fuzz::value_of;
namespace service = orvane_pull::service;
namespace link = orvane_pull::link;
using orvane_base::Json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const Json headers = value_of(input.ConsumeRandomLengthString(4096));
    const Json body = value_of(input.ConsumeRemainingBytesAsString());
    // The id 7 is the mark by which this delivery is recognised again, in the deliver step and
    // among the acknowledged ids.
    Json delivery =
        Json::object({{"id", 7}, {"email", "bot@x.io"}, {"headers", headers}, {"body", body}});
    // The script holds one probe, one opened stream and one mail frame with the single delivery,
    // so a second handing out can only be a repeat.
    Json script = Json::object();
    script["probes"] = Json::array({"stream"});
    script["opens"] = Json::array({"opened"});
    script["frames"] =
        Json::array({Json::object({{"kind", "mail"}, {"deliveries", Json::array({delivery})}})});

    // The configuration is a fixed text that does not depend on the input, which is why it is
    // dereferenced below without a check.
    auto config = service::config_from_json(R"({"identity":"bot@x.io","mode":"stream"})");
    service::PullService<link::ScriptedLink> pull(
        std::move(*config), link::ScriptedLink::from_json(orvane_base::dump_compact(script)));
    int delivered = 0;
    // Ends after 16 steps or three idle ones. Idle steps are counted in total, not in a row: idle,
    // deliver, idle, idle also ends it.
    for (int step = 0, idle = 0; step < 16 && idle < 3; ++step) {
        const std::string text = pull.advance_json();
        const auto parsed = orvane_base::parse_json(text);
        if (!parsed || !parsed->is_object()) fail("step is not JSON", text);
        const std::string* kind = orvane_base::string_member(*parsed, "step");
        if (!kind) fail("step without its kind", text);
        if (*kind == "deliver") {
            if (++delivered > 1) fail("handed out twice", text);
            // The default of 0 makes a step without a delivery_id fail like one with a wrong id.
            if (parsed->value("delivery_id", 0) != 7) fail("another delivery", text);
            // The verdict is fed back before the next step; a refused feed is a failure.
            if (!pull.feed_json(R"({"status":"accepted","session_id":"s"})")) fail("feed", text);
        } else if (*kind == "idle") {
            ++idle;
        } else {
            // Any other kind of step fails, so no mail, however odd, may bring the service to a
            // stop.
            fail("stopped", text);
        }
    }
    const auto stats = pull.stats();
    // Exactly one of the two must have happened: 0 + 0 means the mail was lost, 1 + 1 that a probe
    // mail was also handed out.
    if (delivered + stats.intercepted != 1)
        fail("neither handed out nor taken out", pull.stats_json());
    // Counts id 7 over all acknowledged groups, so the same id in two groups gives 2 and fails.
    // The check also covers a mail taken out as a probe, which must be acknowledged too.
    std::size_t acks = 0;
    for (const auto& ids : pull.link().acked())
        for (const auto id : ids)
            acks += id == 7;
    if (acks != 1) fail("not acknowledged once", pull.stats_json());
    return 0;
}
