// Outbound composition from the agent's recipient and copy JSON, a reply-to
// id and stored references: recipients and copies come out trimmed and
// non-empty, and no threading header can split a header line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "check.hpp"
#include "store/meta.hpp"
#include "tools/send/compose.hpp"

namespace {

using orvane_base::Json;
using orvane_fuzz::fail;
using orvane_fuzz::value_of;
namespace send = orvane_tools::send;

// Stops at the first entry that is empty or that trim would still shorten. An empty list passes,
// so a caller for whom emptiness matters has to test for it separately, as the copies check does.
void trimmed(const char* what, const std::vector<std::string>& list) {
    for (const auto& item : list) {
        if (item.empty() || orvane_base::trim(item) != item) fail(what, item);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Each random-length string ends at its limit or at a backslash followed by something other
    // than a backslash, so the five fields are cut from one input in this order. Reordering these
    // lines changes what every saved input means.
    const Json to = value_of(input.ConsumeRandomLengthString(2048));
    const Json cc = value_of(input.ConsumeRandomLengthString(2048));
    const std::string reply_to = input.ConsumeRandomLengthString(512);
    const std::string subject = input.ConsumeRandomLengthString(256);
    const Json stored = value_of(input.ConsumeRemainingBytesAsString());

    const auto recipients = send::address_list(to);
    trimmed("recipient", recipients);
    std::string joined;
    for (const auto& r : recipients)
        joined += (joined.empty() ? "" : ",") + r;
    if (send::wire_to(to) != joined) fail("wire form", send::wire_to(to));
    // Having no copies must show as no list at all, so a list that is present but empty is a
    // failure.
    const auto copies = send::cc_list(cc);
    if (copies) {
        if (copies->empty()) fail("empty copies", "");
        trimmed("copy", *copies);
    }

    const auto references = orvane_store::meta::references_of(stored);
    // An empty reply-to is passed as no parent, not as a parent with an empty id.
    const std::optional<std::string> parent =
        reply_to.empty() ? std::nullopt : std::optional<std::string>(reply_to);
    const send::Threading threading = send::threading(parent, subject, references);
    if (threading.in_reply_to && !send::is_header_safe(*threading.in_reply_to))
        fail("In-Reply-To", *threading.in_reply_to);
    if (threading.references && !send::is_header_safe(*threading.references))
        fail("References", *threading.references);

    const std::vector<std::string> attachments;
    // The raw JSON of to and cc goes in here, not the lists checked above, so to_payload meets
    // every shape the fuzzer finds. The two threading headers are the ones already checked.
    const send::Envelope envelope{to,
                                  cc,
                                  subject,
                                  "body",
                                  "a@x.io",
                                  "<id@x.io>",
                                  threading.in_reply_to,
                                  threading.references,
                                  attachments,
                                  "agent"};
    const Json payload = envelope.to_payload();
    if (!payload.is_object() || !payload.contains("headers"))
        fail("payload", orvane_base::dump_compact(payload));
    // The payload is const, so indexing cannot add a missing member; the contains check above has
    // to come first.
    for (const auto& [name, value] : payload["headers"].items()) {
        if (!value.is_string() || !send::is_header_safe(value.get<std::string>()))
            fail("header", name);
    }
    return 0;
}
