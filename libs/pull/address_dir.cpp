/*
 * Finds the directory of an email address below the configured home and appends ledger entries
 * there. The search goes through the subdirectories of "systems"; without a match the ledger entry
 * is dropped silently.
 */
#include "pull/address_dir.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "store/binding.hpp"
#include "store/store.hpp"

namespace orvane_pull::service {

namespace fs = std::filesystem;

std::optional<fs::path> address_dir_for(const ServiceConfig& config, std::string_view email) {
    if (!config.home) return std::nullopt;
    const std::string name = orvane_store::binding::BindingFile::dir_name(
        orvane_base::to_lower(orvane_base::trim(email)));
    std::error_code ec;
    fs::directory_iterator it(*config.home / "systems", ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> systems;
    // A failed increment ends the scan, but the directories gathered so far are still searched.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // A separate code, so an unreadable entry is skipped without ending the loop through ec.
        std::error_code kind_ec;
        if (fs::is_directory(it->path(), kind_ec)) systems.push_back(it->path());
    }
    // Directory iteration has no fixed order; sorting makes the first path win whenever two
    // systems hold the address.
    std::sort(systems.begin(), systems.end());
    for (const auto& system : systems) {
        std::error_code file_ec;
        if (fs::is_regular_file(system / name / "pelquorix.json", file_ec)) return system / name;
    }
    return std::nullopt;
}

void append_ledger(const ServiceConfig& config, std::string_view email,
                   const orvane_base::Json& entry) {
    const auto dir = address_dir_for(config, email);
    if (!dir) return;
    // The ledger is a record for the host's eyes; a failed line must not
    // stop the delivery it describes.
    (void)orvane_store::Store::at(*dir).append_ledger(entry);
}

}  // namespace orvane_pull::service
