#pragma once
// How long to wait before taking over a pull slot that another consumer holds.

#include <cstdint>
#include <optional>

namespace orvane_pull::link {

enum class Transport { Stream, Poll };

// 600 seconds for a stream holder, 120 for a polling one, less the seconds
// the holder has already been silent; never below 0.
std::uint64_t takeover_wait_secs(Transport transport, std::optional<std::uint64_t> silent_secs);

}  // namespace orvane_pull::link
