/*
 * Builds the store's paths and file names by string and path work alone, without touching the disk
 * or checking that anything exists. Under the home come "systems", a system and an address; the
 * address directory holds the binding, credentials and "mail", which in turn holds the months and
 * the index. Deeper paths are mostly built from the function for the level above. Changing a
 * literal therefore moves everything below it, and files already stored under the old name are no
 * longer found.
 */
#include "store/layout.hpp"

#include "base/text.hpp"
#include "store/names.hpp"

namespace orvane_store::layout {

namespace fs = std::filesystem;

namespace {

// A path component taken as given, whatever it holds.
fs::path component(std::string_view text) {
    return fs::path(std::string(text));
}

}  // namespace

fs::path systems_dir(const fs::path& home) {
    return home / "systems";
}

fs::path system_dir(const fs::path& home, std::string_view system_id) {
    return systems_dir(home) / component(system_id);
}

fs::path gateway_record(const fs::path& system_dir) {
    return system_dir / "orvane_gateway.json";
}

fs::path board_role_prompt_dir(const fs::path& system_dir) {
    return system_dir / "board" / "role_prompt";
}

// Two addresses that reduce to the same kept characters would share a directory. The dot check
// comes before fit_component(), and ".." becomes "__", as it would otherwise lead up out of the
// system directory.
std::string address_dir_name(std::string_view address) {
    std::string name = orvane_base::keep_ascii_chars(address, "_.-");
    // The address directory is always a child of its system directory.
    if (name == "." || name == "..") name.assign(name.size(), '_');
    return fit_component(name, 0);
}

fs::path address_dir(const fs::path& home, std::string_view system_id, std::string_view address) {
    return system_dir(home, system_id) / address_dir_name(address);
}

fs::path binding_file(const fs::path& address_dir) {
    return address_dir / "pelquorix.json";
}

// The suffix goes after the full name, extension included: "a/b.json" with "-x" gives
// "a/b.json-x". A path ending in a slash has no file name, so the suffix alone becomes a name
// inside that directory.
fs::path suffixed_sibling(const fs::path& path, std::string_view suffix) {
    const std::string name =
        (path.has_filename() ? orvane_base::lossy_utf8(path.filename().native()) : std::string()) +
        std::string(suffix);
    return path.has_filename() ? path.parent_path() / name : path / name;
}

fs::path archived_binding_file(const fs::path& binding_file) {
    return suffixed_sibling(binding_file, kArchivedSuffix);
}

fs::path board_creds_file(const fs::path& address_dir) {
    return address_dir / "board_creds.json";
}

fs::path aliases_file(const fs::path& address_dir) {
    return address_dir / "outbound-aliases.json";
}

fs::path ledger_file(const fs::path& address_dir) {
    return address_dir / "pelquorix.log";
}

// Returns a relative name with "/" separators, which the caller appends to a directory of its
// choice.
std::string shard_file(std::string_view kind, std::string_view shard, std::string_view name) {
    return std::string(kind) + "/" + std::string(shard) + "/" + std::string(name) +
           std::string(kJsonSuffix);
}

// The first two characters of the digest name a subdirectory, which spreads the files out: "ab12"
// lands in "anchor/ab/ab12" plus the JSON suffix. A shorter digest is used whole as the shard.
fs::path thread_edge_file(const fs::path& address_dir, std::string_view digest) {
    return address_dir / shard_file("anchor", digest.substr(0, 2), digest);
}

fs::path role_prompt_dir(const fs::path& address_dir) {
    return address_dir / "role_prompt";
}

std::string role_prompt_name(std::string_view role) {
    return std::string(role) + std::string(kRolePromptSuffix);
}

fs::path mail_dir(const fs::path& address_dir) {
    return address_dir / "mail";
}

fs::path month_dir(const fs::path& mail_dir, std::string_view month) {
    return mail_dir / component(month);
}

// The separator is added here alone, so full snapshot names and their leading part agree: "p"
// gives "p-", and with id part "7" the file name starts "p-7".
std::string snapshot_head(std::string_view prefix) {
    return std::string(prefix) + "-";
}

std::string snapshot_file_name(std::string_view prefix, std::string_view id_part) {
    return snapshot_head(prefix) + std::string(id_part) + std::string(kJsonSuffix);
}

fs::path attachments_dir(const fs::path& mail_dir, std::string_view month) {
    return month_dir(mail_dir, month) / "attch";
}

fs::path index_dir(const fs::path& mail_dir) {
    return mail_dir / ".search";
}

fs::path index_file(const fs::path& mail_dir) {
    return index_dir(mail_dir) / "index.db";
}

fs::path system_log_file(const fs::path& home, std::string_view log_id) {
    return home / "logs" / ("orvane-" + std::string(log_id) + ".log");
}

fs::path pointer_file(const fs::path& profile_dir) {
    return profile_dir / ".pelquorix";
}

}  // namespace orvane_store::layout
