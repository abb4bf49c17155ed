/*
 * Finds an address's directory by probing each system directory for its binding file, and uses
 * that lookup to append ledger entries.
 */
#include "pull/service/address_dir.hpp"

#include <string>
#include <system_error>

#include "base/text.hpp"
#include "store/binding.hpp"
#include "store/layout.hpp"
#include "store/store.hpp"

namespace orvane_pull::service {

namespace fs = std::filesystem;

std::optional<fs::path> address_dir_for(const ServiceConfig& config, std::string_view email) {
    if (!config.home) return std::nullopt;
    const std::string name =
        orvane_store::layout::address_dir_name(orvane_base::to_lower(orvane_base::trim(email)));
    for (const auto& system :
         orvane_store::binding::sorted_subdirs(orvane_store::layout::systems_dir(*config.home))) {
        // The error code keeps is_regular_file from throwing; a path that cannot be examined
        // counts as no binding, and the search moves on to the next system.
        std::error_code file_ec;
        if (fs::is_regular_file(orvane_store::layout::binding_file(system / name), file_ec)) {
            return system / name;
        }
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
