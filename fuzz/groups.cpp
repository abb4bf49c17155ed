// The registry's group list: every text gets a report that is JSON with its
// lists sorted; a failed one changes no running group, and a good one leaves
// exactly the listed keys running.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "check.hpp"
#include "pull/service/pull_registry.hpp"

namespace {

using orvane_fuzz::fail;
namespace registry = orvane_pull::service;
using orvane_base::Json;

// Reads one list of the report. A missing member, a value that is no array and an item that is no
// string each abort, so the caller gets plain strings. Equal neighbours pass the sort check.
std::vector<std::string> list(const Json& report, const char* key) {
    const Json* value = orvane_base::member(report, key);
    if (!value || !value->is_array()) fail("report list", key);
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string()) fail("report item", key);
        out.push_back(item.get<std::string>());
    }
    if (!std::is_sorted(out.begin(), out.end())) fail("unsorted", key);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Two groups, a and b, are set up first, so that the fuzzed list has something to keep or stop
    // and a failed one has something to leave alone.
    registry::PullRegistry groups;
    (void)groups.configure(R"([{"key":"a","config":"{}"},{"key":"b","config":"{}"}])");
    const auto before = groups.keys();
    const std::string answer = groups.configure(text);
    // Refusing duplicate keys means a report that names a member twice fails here too.
    const auto report = orvane_base::parse_json(answer, orvane_base::DuplicateKeys::refuse);
    if (!report || !report->is_object()) fail("report is not JSON", answer);
    const auto started = list(*report, "started");
    const auto stopped = list(*report, "stopped");
    const auto kept = list(*report, "kept");
    // The same text is parsed a second time on its own, as a yardstick for configure. It is used
    // in one direction only: a report without an error requires that parse_specs accepts the text,
    // while an error report is not held against it.
    const bool parsed = registry::parse_specs(text).has_value();
    if (orvane_base::member(*report, "error")) {
        if (!started.empty() || !stopped.empty() || !kept.empty())
            fail("failure with changes", answer);
        if (groups.keys() != before) fail("a failed configure changed the groups", answer);
        return 0;
    }
    if (!parsed) fail("accepted a list parse_specs refuses", answer);
    // The set merges started and kept into sorted, unique keys, which keys() has to match in order
    // as well. For example, started c, kept b and stopped a passes when b and c are running.
    std::set<std::string> running(started.begin(), started.end());
    running.insert(kept.begin(), kept.end());
    if (groups.keys() != std::vector<std::string>(running.begin(), running.end()))
        fail("running keys", answer);
    for (const auto& key : stopped)
        if (key != "a" && key != "b") fail("stopped a key never started", key);
    // Each earlier group has to be accounted for as stopped or kept: with a and b before, stopped
    // a and kept b add up to 2.
    if (stopped.size() + kept.size() != before.size()) fail("lost a group", answer);
    return 0;
}
