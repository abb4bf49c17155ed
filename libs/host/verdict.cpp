/*
 * Settles from the kind alone whether a delivery is to be acknowledged.
 */
#include "host/verdict.hpp"

namespace orvane_host {

bool HostVerdict::requires_ack() const {
    return kind_ == Kind::Accepted || kind_ == Kind::Unconfirmed;
}

}  // namespace orvane_host
