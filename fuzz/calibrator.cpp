// The gateway's answer to the role calibrator's welcome request: the reply is
// an object with a boolean "success", and a failure always says why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/json.hpp"
#include "check.hpp"
#include "tools/calibrator.hpp"

namespace {

using orvane_base::Json;
using orvane_fuzz::fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto status = input.ConsumeIntegral<std::int64_t>();
    const auto answer = orvane_base::parse_json(input.ConsumeRemainingBytesAsString());
    if (!answer) return 0;
    const Json reply = orvane_tools::calibrator::envelope(status, *answer);
    const Json* success = orvane_base::member(reply, "success");
    if (!success || !success->is_boolean()) fail("reply", orvane_base::dump_compact(reply));
    if (!success->get<bool>()) {
        const std::string* error = orvane_base::string_member(reply, "error");
        if (!error || error->empty())
            fail("a failure without its reason", orvane_base::dump_compact(reply));
    }
    return 0;
}
