#pragma once
// Finding a role prompt file: the receiving address's own role prompt
// directory first, then the board's of its system, then, for board mail
// only, the board-wide fallback (store/layout.hpp). Reads files and never
// fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_preprocess::roles {

struct RoleDirs {
    // layout::role_prompt_dir of the address directory; absent without address.
    std::optional<std::filesystem::path> address_dir;
    // layout::board_role_prompt_dir of the system directory.
    std::filesystem::path system_dir;

    // An empty system id means "default"; the address names its directory the
    // way the binding registry does.
    static RoleDirs resolve(const std::filesystem::path& home, std::string_view system_id,
                            std::string_view address);
};

struct RoleLookup {
    std::string text;                             // "" when nothing was found
    std::optional<std::filesystem::path> path;    // the file read
    std::vector<std::filesystem::path> searched;  // every candidate, in order
    bool used_common = false;                     // text is the board-wide fallback
};

// Looks for layout::role_prompt_name(lower(trim(role))) in the address
// directory, then the board directory, then (when `allow_common`) the board's
// layout::kCommonRolePrompt. The first file
// readable as UTF-8 wins. A role that is not one file-name component (it holds
// "/" or NUL) reads nothing and gives the empty lookup.
RoleLookup read_role(const std::filesystem::path& home, std::string_view system_id,
                     std::string_view address, std::string_view role, bool allow_common);

}  // namespace orvane_preprocess::roles
