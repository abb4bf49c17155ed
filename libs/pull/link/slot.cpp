/*
 * Turns a holder's transport and silence into a wait, counting an unknown silence as none.
 */
#include "pull/link/slot.hpp"

namespace orvane_pull::link {

std::uint64_t takeover_wait_secs(Transport transport, std::optional<std::uint64_t> silent_secs) {
    const std::uint64_t hold = transport == Transport::Stream ? 600 : 120;
    const std::uint64_t silent = silent_secs.value_or(0);
    // Compared first, because an unsigned 120 - 130 would wrap to a huge wait.
    return silent >= hold ? 0 : hold - silent;
}

}  // namespace orvane_pull::link
