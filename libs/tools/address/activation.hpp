#pragma once
// Turns the gateway's answer to an activation code into the local state of a
// new binding: the binding file (with the key the gateway issued), the
// system's gateway record (layout::gateway_record, written once) and the
// workspace pointer. No network call of its own.
//
// An answer with a non-blank `raw_key` means the code is redeemed. When the
// binding cannot then be stored, the reply says so and the outcome's
// `unsaved` hands the binding, key included, to the host: the key exists
// nowhere else. A binding file holding a key for another address is never
// replaced.

#include <string_view>

#include "base/json.hpp"
#include "tools/address/request.hpp"

namespace orvane_tools::address {

// `email` is the dispatcher's normalised address (used when the answer names
// none), `gateway` the URL the code was redeemed at, `reply` the activation
// answer (lifecycle.hpp). Never fails: every outcome is a reply.
Outcome activate(std::string_view email, std::string_view gateway, const Host& host,
                 const orvane_base::Json& reply);

}  // namespace orvane_tools::address
