/*
 * Decides which verdicts need an acknowledgement: Accepted and Unconfirmed only.
 */
#include "types/verdict.hpp"

namespace orvane_types {

bool HostVerdict::requires_ack() const {
    return kind_ == Kind::Accepted || kind_ == Kind::Unconfirmed;
}

}  // namespace orvane_types
