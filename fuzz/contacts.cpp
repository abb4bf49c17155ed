// The gateway's answers to the contact tool's calls, for each kind of call:
// every reply is an object with a boolean "success".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/json.hpp"
#include "check.hpp"
#include "tools/contacts.hpp"

namespace {

using orvane_fuzz::fail;
namespace contacts = orvane_tools::contacts;
using orvane_base::Json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The integer is taken from the end of the input, its last eight bytes, so the JSON text
    // starts at the first byte. The status can be any 64-bit value, negative ones included, not
    // just an HTTP code.
    const auto status = input.ConsumeIntegral<std::int64_t>();
    const auto answer = orvane_base::parse_json(input.ConsumeRemainingBytesAsString());
    if (!answer) return 0;
    // One intent for each kind of call, with fixed valid fields, so that only the status and the
    // answer vary. A new kind is exercised only once it is added here.
    const contacts::ContactIntent intents[] = {
        contacts::Check{"b@x.io", "inbound"},
        contacts::RequestApproval{"boss@x.io", "Contact approval", "body"},
        contacts::Remove{"b@x.io"},
        contacts::Update{"b@x.io", "both"},
    };
    for (const auto& intent : intents) {
        const Json reply = contacts::finish(intent, status, *answer, "boss@x.io");
        const Json* success = orvane_base::member(reply, "success");
        if (!success || !success->is_boolean()) fail("reply", orvane_base::dump_compact(reply));
        (void)contacts::failure(status, *answer);
    }
    return 0;
}
