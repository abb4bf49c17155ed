// The scripted link's script: any text builds a link, and each operation
// hands out its queue in script order, then its exhausted answer for good.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "pull/link/scripted_link.hpp"

namespace {

using orvane_fuzz::fail;
namespace run = orvane_pull::link;

bool exhausted(const run::ProbeAnswer& answer) {
    const auto* refused = std::get_if<run::probe::Refused>(&answer);
    return refused && refused->reason == run::kScriptExhausted;
}
bool exhausted(const run::StreamAnswer& answer) {
    const auto* refused = std::get_if<run::stream::Refused>(&answer);
    return refused && refused->reason == run::kScriptExhausted;
}
bool exhausted(const run::Frame& frame) {
    const auto* closed = std::get_if<run::frame::Closed>(&frame);
    return closed && closed->reason == run::kScriptExhausted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto link = run::ScriptedLink::from_json(text);
    // No script entry is an exhausted answer, so the first one ends the queue;
    // one more call must give it again.
    std::size_t guard = size + 2;
    while (!exhausted(link.probe()))
        if (--guard == 0) fail("probes never end");
    if (!exhausted(link.probe())) fail("probes came back");
    guard = size + 2;
    while (!exhausted(link.open_stream()))
        if (--guard == 0) fail("opens never end");
    if (!exhausted(link.open_stream())) fail("opens came back");
    guard = size + 2;
    while (!exhausted(link.next_frame()))
        if (--guard == 0) fail("frames never end");
    if (!exhausted(link.next_frame())) fail("frames came back");
    guard = size + 2;
    while (!std::holds_alternative<run::poll::Empty>(link.poll(20)))
        if (--guard == 0) fail("polls never end");
    const std::uint64_t ids[] = {1, 2, 3};
    const auto acked = link.ack(ids);
    if (!acked || *acked != 3 || link.acked().size() != 1) fail("ack");
    return 0;
}
