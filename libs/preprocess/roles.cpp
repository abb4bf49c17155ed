/*
 * A role prompt is found by building an ordered list of candidate paths under the home directory
 * and taking the first whose bytes are valid UTF-8. The role name is checked before any path is
 * built, so a rejected role leaves the searched list empty as well.
 */
#include "preprocess/roles.hpp"

#include "base/text.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"

namespace orvane_preprocess::roles {

namespace layout = orvane_store::layout;
using orvane_base::trim;

RoleDirs RoleDirs::resolve(const std::filesystem::path& home, std::string_view system_id,
                           std::string_view address) {
    std::string_view system = trim(system_id);
    // A system id of blanks alone counts as empty, since it was trimmed before this test.
    if (system.empty()) system = "default";
    RoleDirs dirs;
    const std::string_view addr = trim(address);
    if (!addr.empty())
        dirs.address_dir = layout::role_prompt_dir(layout::address_dir(home, system, addr));
    dirs.system_dir = layout::board_role_prompt_dir(layout::system_dir(home, system));
    return dirs;
}

RoleLookup read_role(const std::filesystem::path& home, std::string_view system_id,
                     std::string_view address, std::string_view role, bool allow_common) {
    RoleLookup out;
    const std::string file_name = layout::role_prompt_name(orvane_base::to_lower(trim(role)));
    // The role comes from the mail: it may name one file and nothing more. A
    // NUL would cut the path short inside the system call, so it counts too.
    if (file_name.find('/') != std::string::npos || file_name.find('\0') != std::string::npos)
        return out;

    const RoleDirs dirs = RoleDirs::resolve(home, system_id, address);
    if (dirs.address_dir) out.searched.push_back(*dirs.address_dir / file_name);
    out.searched.push_back(dirs.system_dir / file_name);
    if (allow_common) out.searched.push_back(dirs.system_dir / layout::kCommonRolePrompt);

    for (size_t i = 0; i < out.searched.size(); ++i) {
        auto bytes = orvane_store::read_whole(out.searched[i]);
        // An unreadable or badly encoded file does not end the search; the next candidate still
        // gets its turn.
        if (!bytes || !orvane_base::is_valid_utf8(*bytes)) continue;
        out.text = std::move(*bytes);
        out.path = out.searched[i];
        // The last candidate is the fallback only when allow_common added it: without an address
        // the list is board file, fallback, so i is 1. A role whose own file has the fallback's
        // name is not reported as a fallback.
        out.used_common =
            allow_common && i + 1 == out.searched.size() && file_name != layout::kCommonRolePrompt;
        return out;
    }
    return out;
}

}  // namespace orvane_preprocess::roles
