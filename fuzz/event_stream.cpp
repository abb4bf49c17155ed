// The event-stream reader over a stream cut at random points, with the
// deliveries of every mail frame read as the gateway link reads them: the
// cuts change no event and no failure, and the reader never holds more than
// one frame's limit of unfinished bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
#include "pull/link/http_link.hpp"
#include "pull/link/sse.hpp"

namespace {

using orvane_fuzz::fail;
using orvane_pull::link::SseEvent;
using orvane_pull::link::SseReader;

struct Read {
    std::vector<SseEvent> events;
    std::optional<std::string> failure;
};

Read read(std::size_t limit, const std::string& stream, const std::vector<std::size_t>& cuts) {
    SseReader reader(limit);
    Read out;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        auto fed = reader.feed(std::string_view(stream).substr(from, to - from));
        for (auto& event : fed.events)
            out.events.push_back(std::move(event));
        if (fed.failure) out.failure = fed.failure;
        // An unfinished frame, and at most the two bytes of a blank line begun.
        if (!fed.failure && reader.buffered().size() > limit + 2) fail("buffer over the limit");
        from = to;
    };
    for (const std::size_t cut : cuts)
        if (cut > from) feed(cut);
    feed(stream.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // A small frame limit, so that frames over it are met as often as others.
    const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(16, 4096);
    std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (auto& cut : cuts)
        cut = input.ConsumeIntegral<std::uint16_t>();
    std::sort(cuts.begin(), cuts.end());
    const std::string stream = input.ConsumeRemainingBytesAsString();
    for (auto& cut : cuts)
        cut = std::min(cut, stream.size());

    const Read whole = read(limit, stream, {});
    const Read pieces = read(limit, stream, cuts);
    if (whole.events != pieces.events) fail("the cuts changed the events");
    if (whole.failure != pieces.failure) fail("the cuts changed the failure");

    for (const SseEvent& event : whole.events) {
        if (const auto* mail = std::get_if<orvane_pull::link::Mail>(&event)) {
            for (const auto& delivery : orvane_pull::link::deliveries_from_batches(mail->batches))
                (void)orvane_pull::link::RawDelivery::from_json(delivery.body);
        }
    }
    // The same bytes as one delivery record.
    (void)orvane_pull::link::RawDelivery::from_json_text(stream);
    return 0;
}
