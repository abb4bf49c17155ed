// The header analysis of one inbound mail: recipients and sender, direct
// message and mention, and the id of the mail it answers, from any payload
// and headers. Lists come out as the payload shows them, paired with their
// bare addresses; the payload keeps its other members.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/json.hpp"
#include "check.hpp"
#include "ident/message_id.hpp"
#include "preprocess/headers.hpp"

namespace {

using orvane_fuzz::fail;
using orvane_fuzz::value_of;
namespace headers = orvane_preprocess::headers;
using orvane_base::Json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string own = input.ConsumeRandomLengthString(128);
    const std::string system = input.ConsumeRandomLengthString(32);
    const Json head = value_of(input.ConsumeRandomLengthString(4096));
    Json payload = value_of(input.ConsumeRemainingBytesAsString());

    const headers::Recipients recipients = headers::recipients(payload, head);
    // The bare lists pair with the shown ones by index, so their lengths must agree.
    if (recipients.to.size() != recipients.to_bare.size() ||
        recipients.cc.size() != recipients.cc_bare.size())
        fail("bare lists", orvane_base::dump_compact(payload));
    // Only the ASCII capitals count here; bytes of other letters pass unchanged.
    for (const auto* list : {&recipients.to_bare, &recipients.cc_bare})
        for (const auto& address : *list)
            for (const unsigned char c : address)
                if (c >= 'A' && c <= 'Z') fail("a bare address not lower-cased", address);
    // A member the payload lacks comes back as a null pointer and is handed on as it is, so
    // to_list has to accept null.
    for (const Json* member :
         {orvane_base::member(payload, "to"), orvane_base::member(payload, "cc")})
        (void)headers::to_list(member);
    if (const auto text = headers::exact_header_text(head, "From"))
        for (const auto& named : headers::addrs(*text))
            (void)headers::shown(named);

    // The copy must be taken before apply, which changes the payload in place. It serves the
    // comparison below and is also what parent_message_id reads.
    const Json before = payload;
    (void)headers::apply(payload, head, own, headers::local_part(own), system);
    if (!before.is_object()) {
        if (payload != before)
            fail("a payload that is no object changed", orvane_base::dump_compact(before));
    } else {
        // Only the four members named here may be rewritten; any other has to keep its value. The
        // loop walks the old payload, so it compares what was there before and does not look at
        // members that apply adds.
        for (const auto& [key, value] : before.items()) {
            const bool set = key == "recipients" || key == "sender" || key == "direct_message" ||
                             key == "mentioned";
            if (!set && payload[key] != value) fail("a member changed", key);
        }
    }
    (void)headers::base_email(own, system);
    (void)headers::angle(own);
    // The id has to come back already bare: one more pass of unwrapped_trimmed must leave it as it
    // is, so an id that this pass would still change fails.
    const std::string parent = headers::parent_message_id(before, head);
    if (parent != orvane_ident::message_id::unwrapped_trimmed(parent))
        fail("parent id not bare", parent);
    return 0;
}
