// The attachment plan of one payload and the text twins of its files: every
// planned file lands directly in the mail's landing directory under a name of
// its own, exactly where the store then writes it, and a text twin's fence is
// never met inside its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/json.hpp"
#include "check.hpp"
#include "preprocess/attachments.hpp"
#include "store/attachments.hpp"

namespace {

using orvane_fuzz::fail;
namespace fs = std::filesystem;
namespace plan = orvane_preprocess::attachments;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string bytes = input.ConsumeRandomLengthString(4096);
    const auto payload = orvane_base::parse_json(input.ConsumeRemainingBytesAsString());
    if (!payload) return 0;

    const fs::path base = "/mail";
    const std::string* given = orvane_base::string_member(*payload, "message_id");
    const std::string mid = given ? *given : std::string();
    const plan::AttachmentPlan planned = plan::plan(base, "202601", *payload);
    if (planned.directory != plan::landing_directory(base, "202601", mid))
        fail("plan directory", planned.directory.native());
    std::set<std::string> names;
    for (const auto& item : planned.items) {
        if (item.id.empty()) fail("empty id", item.filename);
        if (!names.insert(item.filename).second) fail("name taken twice", item.filename);
        if (item.path != planned.directory / item.filename) fail("path", item.path.native());
        // The store writes the planned name unchanged.
        if (orvane_store::attachments::path(base, "202601", mid, item.filename) != item.path)
            fail("written elsewhere", item.path.native());
        if (item.markdown && item.markdown->parent_path() != planned.directory)
            fail("markdown twin", item.markdown->native());

        const auto twin = plan::markdown_twin_text(item.filename, bytes);
        if (!twin) continue;
        const std::string* text = orvane_base::string_member(*twin, "text");
        if (!text) fail("twin without text", item.filename);
        const std::size_t fence = text->find_first_not_of('`');
        if (fence < 3 || fence == std::string::npos) fail("fence", *text);
        const std::string mark(fence, '`');
        const std::size_t close = text->rfind(mark);
        // The fence opens the block and closes it; the text between never holds it.
        if (close == 0 || text->substr(fence, close - fence).find(mark) != std::string::npos)
            fail("fence inside the text", *text);
    }
    return 0;
}
