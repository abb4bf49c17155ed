#pragma once
// The file operations behind the address lifecycle: pausing and resuming a
// binding, archiving it (unbind) and bringing it back (code-less bind), and
// writing and removing the workspace pointer. They touch only local files,
// never the gateway's view of the address, and report every outcome as a
// flag and a reason word instead of raising. A failed step leaves every file
// as it was before that step; each write and each rename is atomic.
//
// The address argument is the dispatcher's normalised one; the address a
// file holds is compared trimmed and without regard to letter case.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "tools/address/request.hpp"

namespace orvane_tools::address {

struct PauseResult {
    bool success = false;
    // "paused", "resumed", "already-paused", "already-active" (success);
    // "not-bound", "unreadable", "email-mismatch", "write-failed".
    std::string reason;
    // The binding as it now stands on disk, after a change that was written.
    std::optional<orvane_base::Json> written;
};

struct ArchiveResult {
    bool success = false;
    // "archived", "already-archived"; "email-mismatch", "rename-failed", "not-bound".
    std::string reason;
    std::filesystem::path archived;
    std::optional<std::string> detail;  // with "rename-failed" only
};

struct RestoreResult {
    bool success = false;
    // "restored", "already-active"; "email-mismatch", "rename-failed",
    // "not-archived", "write-failed" (back in place but still paused).
    std::string reason;
    std::optional<std::string> detail;
};

struct PointerClear {
    bool cleared = false;
    std::string path;  // "" unless the pointer file was read
    // "cleared"; "no-profile", "absent", "unreadable", "email-mismatch", "unlink-failed".
    std::string reason;
};

// Pauses (true) or resumes (false) the binding at `active`. An empty address
// skips the address check. Pausing sets "paused" to true in place or last;
// resuming removes it, the last key taking its place.
PauseResult set_paused(const std::filesystem::path& active, bool paused, std::string_view email);

// Removes "paused" from the binding at `active` when it is paused. False when
// the file could not be read, parsed or written back.
bool clear_paused(const std::filesystem::path& active);

// Renames the binding to its archived name (replacing an older archive).
ArchiveResult archive(const std::filesystem::path& active, std::string_view email);

// Renames the archived binding back to `active` and clears its pause. Never
// renames over a binding holding a key for another address.
RestoreResult restore(const std::filesystem::path& active, std::string_view email);

// Writes the workspace pointer {system_id, email} (layout::pointer_file) in
// the host's profile directory and sets the reply's "pointer_written" and
// "pointer_path" (in place or last).
void pointer_write(const Host& host, std::string_view system_id, std::string_view email,
                   orvane_base::Json& out);

// Removes the profile directory's pointer when it names the address.
PointerClear pointer_clear(const Host& host, std::string_view email);

// A leading "~" component replaced by $HOME (when set); a relative result
// joined to the current directory (when it can be found).
std::filesystem::path expand_home(std::string_view dir);

// The "email" text of a JSON file, as it stands ("" when not text); none when
// the file cannot be read or is not JSON.
std::optional<std::string> file_email(const std::filesystem::path& path);

// Whether an address read from a file names the normalised address.
bool same_address(std::string_view stored, std::string_view address);

// Whether the file at `path` is a binding holding a non-blank API key for an
// address other than the normalised `email`: such a file is never replaced.
bool holds_other_key(const std::filesystem::path& path, std::string_view email);

// The path as text, ill-formed UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The short lower-case description of an I/O failure kind ("permission
// denied", "entity not found", "cross-device link or rename", ...).
std::string io_kind_text(int os_error);

}  // namespace orvane_tools::address
