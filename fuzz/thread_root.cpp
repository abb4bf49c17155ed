// The thread root of any payload and headers, and the ids it is made of:
// the root is bare and found again from the mail that only names it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/json.hpp"
#include "check.hpp"
#include "ident/ident.hpp"
#include "ident/message_id.hpp"

namespace {

using orvane_base::Json;
using orvane_fuzz::fail;
using orvane_fuzz::value_of;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const Json headers = value_of(input.ConsumeRandomLengthString(4096));
    const Json payload = value_of(input.ConsumeRemainingBytesAsString());
    const std::string root = orvane_ident::thread_root(payload, headers);
    if (root != orvane_ident::message_id::bare(root)) fail("root not bare", root);
    (void)orvane_ident::header_value(headers, "references");
    if (payload.is_object())
        for (const auto& [key, value] : payload.items())
            (void)orvane_ident::first_ref(value);
    // A mail whose only id is the root has that root.
    if (!root.empty() && root.find_first_of(" \t\r\n") == std::string::npos) {
        const Json named = Json::object({{"message_id", "<" + root + ">"}});
        if (orvane_ident::thread_root(named, Json::object()) != root)
            fail("root not found again", root);
    }
    (void)orvane_ident::chat_id_for(root, "");
    return 0;
}
