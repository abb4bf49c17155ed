// The file names made of message ids, addresses and attachment names: each is
// one path component, never "." or "..", without "/" or NUL, and within the
// file system's name limit with what its caller adds around it; a tagged name
// always has the shape that no id takes as its plain name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ident/message_id.hpp"
#include "preprocess/attachments.hpp"
#include "store/attachments.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/names.hpp"
#include "store/private_write.hpp"
#include "store/snapshot.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;

// The precision argument prints a view that has no terminating NUL, though output stops early at a
// NUL inside the name. The abort is what makes the fuzzer keep the input.
[[noreturn]] void fail(const char* what, std::string_view name) {
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(name.size()), name.data());
    std::abort();
}

// `extra` bytes are added around the name by its caller.
void component(const char* what, std::string_view name, std::size_t extra) {
    // The word "empty" stands in for the name here, since an empty one would print as nothing.
    if (name.empty()) fail(what, "empty");
    if (name == "." || name == "..") fail(what, name);
    if (name.find('/') != std::string_view::npos) fail(what, name);
    if (name.find('\0') != std::string_view::npos) fail(what, name);
    // The limit applies to the sum: with `extra` 5, a name may hold at most kNameMax - 5 bytes.
    if (name.size() + extra > orvane_store::kNameMax) fail(what, name);
}

// A path made below `base` names exactly one more component there.
void child_of(const char* what, const fs::path& base, const fs::path& path) {
    // Paths are compared as written, without resolving dots. "/m/.." still has the parent "/m",
    // and "/m/" has it too with an empty filename, so the component check below has to catch both.
    if (path.parent_path() != base) fail(what, path.native());
    component(what, path.filename().native(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);

    if (const auto rel = orvane_store::meta::rel_path(raw)) {
        // kind "/" shard "/" name ".json"
        const fs::path path(*rel);
        std::size_t parts = 0;
        for (const auto& part : path) {
            component("metadata path", part.native(), 0);
            ++parts;
        }
        if (parts != 3 || path.begin()->native() != orvane_store::layout::kMetaShards)
            fail("metadata path", *rel);
        component("metadata name", orvane_store::meta::name_of(raw),
                  orvane_store::kTempSuffixMax + 5);
        // Tagged names have the shape no id may take as its plain name, so
        // each stays with the id whose digest it carries.
        for (int slot = 1; slot < 4; ++slot) {
            if (!orvane_store::is_store_made(orvane_store::meta::name_of(raw, slot)))
                fail("tagged metadata name", orvane_store::meta::name_of(raw, slot));
            if (!orvane_store::is_store_made(orvane_store::attachments::dir_component(raw, slot)))
                fail("tagged directory", orvane_store::attachments::dir_component(raw, slot));
        }
        const std::string cleaned = orvane_ident::message_id::record_name(raw);
        if (orvane_store::meta::has_plain_name(raw) == orvane_store::is_store_made(cleaned))
            fail("plain name", cleaned);
    }
    (void)orvane_ident::message_id::sanitized(raw);
    component("attachment directory", orvane_store::attachments::dir_component(raw), 0);
    component("attachment name", orvane_store::attachments::base_name(raw),
              orvane_store::kTempSuffixMax);
    // Only the empty address gives the empty name.
    if (!raw.empty())
        component("address directory", orvane_store::layout::address_dir_name(raw), 0);
    const std::string mid = orvane_ident::message_id::snapshot_name(raw);
    if (mid.empty()) fail("snapshot id", mid);

    const fs::path mail = "/m";
    const auto store = orvane_store::Store::at("/a");
    for (const auto direction :
         {orvane_store::Direction::Inbound, orvane_store::Direction::Outbound}) {
        const fs::path snapshot = store.snapshot_path("202601", direction, raw);
        child_of("snapshot", store.snapshot_dir("202601"), snapshot);
        component("snapshot", snapshot.filename().native(), orvane_store::kTempSuffixMax);
    }
    child_of("attachment", orvane_store::attachments::dir(mail, "202601", raw),
             orvane_store::attachments::path(mail, "202601", raw, raw));

    const std::string safe = orvane_preprocess::attachments::safe_file_name(raw);
    component("safe file name", safe, 0);
    if (const auto twin = orvane_preprocess::attachments::markdown_twin(safe))
        component("markdown twin", *twin, 0);
    child_of("landing directory", orvane_store::layout::attachments_dir(mail, "202601"),
             orvane_preprocess::attachments::landing_directory(mail, "202601", raw));
    for (const std::size_t extra : {std::size_t{0}, std::size_t{5}, std::size_t{40}}) {
        const std::string fitted = orvane_store::fit_component(raw, extra);
        if (raw.size() + extra <= orvane_store::kNameMax && fitted != raw) fail("refitted", raw);
        if (fitted.size() + extra > orvane_store::kNameMax &&
            raw.size() + extra > orvane_store::kNameMax)
            fail("fit_component", fitted);
    }
    return 0;
}
