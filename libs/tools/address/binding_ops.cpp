/*
 * Works on a binding file that moves between two names, the active path and the one
 * archived_binding_file derives from it; archive and restore decide by which of the two exists.
 * Checks come before the first rename or write, so a refused request changes nothing. file_email
 * reads the address a file claims and same_address compares it with the caller's. restore ends
 * with clear_paused, which shares its removal and writing steps with set_paused. pointer_write and
 * pointer_clear reach the same pointer file because both pass the trimmed profile directory
 * through expand_home.
 */
#include "tools/address/binding_ops.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/text.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"
#include "store/pointer.hpp"
#include "store/private_write.hpp"

namespace orvane_tools::address {

namespace fs = std::filesystem;
using orvane_base::Json;

namespace {

// Only a boolean true means paused; a missing member, 1 or "true" counts as active.
bool is_paused(const Json& value) {
    const Json* paused = orvane_base::member(value, "paused");
    return paused && paused->is_boolean() && paused->get<bool>();
}

// Removes `key` by swap removal: the last member moves into its place and the
// others keep their order.
void swap_remove(Json& object, std::string_view key) {
    // Removing b from {a, b, c, d} gives {a, d, c}: d takes b's place and is skipped at the end.
    // If the key is itself the last member, it is just dropped.
    if (!object.is_object() || !object.contains(key)) return;
    Json out = Json::object();
    // Stepping back from the end needs at least one member, which the contains test above
    // guarantees.
    const auto last = std::prev(object.end());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == key) {
            // The last value is moved out early; the loop does not read it again, because neither
            // branch acts on the last member later.
            if (it != last) out[last.key()] = std::move(last.value());
        } else if (it != last) {
            out[it.key()] = std::move(it.value());
        }
    }
    object = std::move(out);
}

bool write_binding(const fs::path& path, const Json& value) {
    return orvane_store::privately::write_text(path, orvane_base::dump_pretty(value) + "\n")
        .has_value();
}

// A lookup error counts as no regular file, so callers treat a path they cannot examine as absent.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The rename of one binding file, with the failure's kind as detail.
std::optional<std::string> rename_binding(const fs::path& from, const fs::path& to) {
    // On POSIX a rename silently replaces an existing target file, so a caller that must keep the
    // target has to check it beforehand.
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return std::nullopt;
    return io_kind_text(ec.value());
}

}  // namespace

bool same_address(std::string_view stored, std::string_view address) {
    return orvane_base::to_lower(orvane_base::trim(stored)) == address;
}

// A file that is missing, unparsable, not an object or without a key has nothing to protect and
// gives false. A key stored without an email is held to be another's, since the empty text does
// not match the given address.
bool holds_other_key(const fs::path& path, std::string_view email) {
    const auto value = orvane_store::read_json(path);
    if (!value || !value->is_object()) return false;
    const std::string* key = orvane_base::string_member(*value, "api_key");
    if (!key || orvane_base::trim(*key).empty()) return false;
    return !same_address(orvane_base::text_member(*value, "email"), email);
}

std::string path_text(const fs::path& path) {
    return orvane_base::lossy_utf8(path.native());
}

// Fixed words keep the common kinds independent of the C library's wording; other codes fall back
// to its message in lower case.
std::string io_kind_text(int os_error) {
    switch (os_error) {
        case EACCES:
        case EPERM:
            return "permission denied";
        case ENOENT:
            return "entity not found";
        case EEXIST:
            return "entity already exists";
        case EXDEV:
            return "cross-device link or rename";
        case ENOTDIR:
            return "not a directory";
        case EISDIR:
            return "is a directory";
        case ENOTEMPTY:
            return "directory not empty";
        case EROFS:
            return "read-only filesystem or storage medium";
        case ENOSPC:
            return "no storage space";
        case EBUSY:
            return "resource busy";
        case ENAMETOOLONG:
            return "filename too long";
        case EINVAL:
            return "invalid input parameter";
        default:
            return orvane_base::ascii_lower(std::strerror(os_error));
    }
}

// None and "" differ for callers: pointer_clear reports the first as unreadable and the second as
// a mismatch.
std::optional<std::string> file_email(const fs::path& path) {
    const auto value = orvane_store::read_json(path);
    if (!value) return std::nullopt;
    return std::string(orvane_base::text_member(*value, "email"));
}

// The reason names the first check that fails: readable file, valid JSON, address, current state,
// then the write.
PauseResult set_paused(const fs::path& active, bool paused, std::string_view email) {
    const auto bytes = orvane_store::read_whole(active);
    if (!bytes) return {false, "not-bound", std::nullopt};
    auto value = orvane_base::parse_json(*bytes);
    if (!value) return {false, "unreadable", std::nullopt};
    if (!email.empty() && !same_address(orvane_base::text_member(*value, "email"), email)) {
        return {false, "email-mismatch", std::nullopt};
    }
    // Nothing is written when the state already fits, so a repeated call succeeds, leaves the
    // file's bytes alone and returns no document.
    if (is_paused(*value) == paused) {
        return {true, paused ? "already-paused" : "already-active", std::nullopt};
    }
    if (value->is_object()) {
        if (paused) {
            (*value)["paused"] = true;
        } else {
            swap_remove(*value, "paused");
        }
    }
    if (!write_binding(active, *value)) return {false, "write-failed", std::nullopt};
    return {true, paused ? "paused" : "resumed", std::move(*value)};
}

// Takes no address, so the caller must have checked it; restore does so before its rename. A
// binding that is not paused succeeds without a write.
bool clear_paused(const fs::path& active) {
    const auto bytes = orvane_store::read_whole(active);
    if (!bytes) return false;
    auto value = orvane_base::parse_json(*bytes);
    if (!value) return false;
    if (!is_paused(*value)) return true;
    swap_remove(*value, "paused");
    return write_binding(active, *value);
}

ArchiveResult archive(const fs::path& active, std::string_view email) {
    ArchiveResult out;
    // Set before any check, so every result carries the archive path, failures included.
    out.archived = orvane_store::layout::archived_binding_file(active);
    const bool bound = is_regular(active);
    // An archive counts as done only while no active binding exists, which makes a repeated unbind
    // succeed. With both files present the active one is archived again over the older copy.
    if (!bound && is_regular(out.archived)) {
        out.success = true;
        out.reason = "already-archived";
        return out;
    }
    if (!bound) {
        out.reason = "not-bound";
        return out;
    }
    // The address is read from the file itself, so a binding of another address under the same
    // path is not moved away.
    const auto stored = file_email(active);
    if (!stored || !same_address(*stored, email)) {
        out.reason = "email-mismatch";
        return out;
    }
    if (auto failed = rename_binding(active, out.archived)) {
        out.reason = "rename-failed";
        out.detail = std::move(failed);
        return out;
    }
    out.success = true;
    out.reason = "archived";
    return out;
}

// With only the active file there is nothing to do, with neither there is nothing to bring back.
// With both, the archive replaces the active file unless that one holds another address's key.
RestoreResult restore(const fs::path& active, std::string_view email) {
    const fs::path archived = orvane_store::layout::archived_binding_file(active);
    const bool bound = is_regular(active);
    const bool stored_away = is_regular(archived);
    if (bound && !stored_away) return {true, "already-active", std::nullopt};
    if (!stored_away) return {false, "not-archived", std::nullopt};
    const auto stored = file_email(archived);
    if (!stored || !same_address(*stored, email)) return {false, "email-mismatch", std::nullopt};
    // Two addresses can share a directory name; the other one's key stays.
    if (bound && holds_other_key(active, email)) {
        // No system call failed here; EEXIST is used to give the refusal the detail "entity
        // already exists".
        return {false, "rename-failed", io_kind_text(EEXIST)};
    }
    // The rename comes first and the pause is cleared in the active file; if that second step
    // fails, the binding stays active and is not moved back.
    if (auto failed = rename_binding(archived, active)) {
        return {false, "rename-failed", std::move(failed)};
    }
    // A binding brought back still paused would receive nothing while the
    // agent is told it is receiving again.
    if (!clear_paused(active)) return {false, "write-failed", std::nullopt};
    return {true, "restored", std::nullopt};
}

// With HOME=/home/u, "~/ws" becomes /home/u/ws. "~bob/ws" is left alone because its first
// component is not exactly "~", and it is then joined to the current directory like other relative
// paths.
fs::path expand_home(std::string_view dir) {
    fs::path path{std::string(dir)};
    auto first = path.begin();
    if (first != path.end() && first->native() == "~") {
        if (const char* home = std::getenv("HOME")) {
            // Built in a separate path because the iterators still walk the original one, which is
            // replaced only after the loop.
            fs::path expanded{home};
            for (auto it = std::next(first); it != path.end(); ++it)
                expanded /= *it;
            path = std::move(expanded);
        }
    }
    if (path.is_absolute()) return path;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return path;
    return cwd / path;
}

// Both members are set on every route, so the reply has the same shape without a profile directory
// or after a failed write: false and an empty path.
void pointer_write(const Host& host, std::string_view system_id, std::string_view email,
                   Json& out) {
    bool written = false;
    std::string where;
    const std::string_view profile = orvane_base::trim(host.profile_dir);
    if (!profile.empty()) {
        const fs::path path = orvane_store::layout::pointer_file(expand_home(profile));
        const orvane_store::pointer::Pointer pointer{std::string(system_id), std::string(email)};
        if (orvane_store::pointer::write(path, pointer)) {
            written = true;
            where = path_text(path);
        }
    }
    out["pointer_written"] = written;
    out["pointer_path"] = where;
}

// Reasons follow the order of the checks, and the path stays empty until the pointer has been read
// as JSON.
PointerClear pointer_clear(const Host& host, std::string_view email) {
    const std::string_view profile = orvane_base::trim(host.profile_dir);
    if (profile.empty()) return {false, "", "no-profile"};
    const fs::path path = orvane_store::layout::pointer_file(expand_home(profile));
    if (!is_regular(path)) return {false, "", "absent"};
    const auto stored = file_email(path);
    if (!stored) return {false, "", "unreadable"};
    // A pointer that names another address is left in place, as the workspace has since been bound
    // elsewhere or never belonged to this one.
    if (!same_address(*stored, email)) return {false, path_text(path), "email-mismatch"};
    std::error_code ec;
    // remove returns false without an error when the file has vanished since the check; that too
    // is reported as unlink-failed.
    if (!fs::remove(path, ec) || ec) return {false, path_text(path), "unlink-failed"};
    return {true, path_text(path), "cleared"};
}

}  // namespace orvane_tools::address
