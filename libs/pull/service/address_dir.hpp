#pragma once
// Where an address lives under the agent home, and its ledger lines. Both
// list the directories afresh on every call and keep nothing.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "pull/service/config.hpp"

namespace orvane_pull::service {

// The first system directory of the home, in ascending path order, whose
// subdirectory address_dir_name(lower(trim(email))) holds a regular binding
// file (store/layout.hpp): that subdirectory. None without a home, an
// unlistable systems directory or no such binding.
std::optional<std::filesystem::path> address_dir_for(const ServiceConfig& config,
                                                     std::string_view email);

// Appends the entry to the ledger of address_dir_for(email). Silent when the
// address has no directory and when the append fails.
void append_ledger(const ServiceConfig& config, std::string_view email,
                   const orvane_base::Json& entry);

}  // namespace orvane_pull::service
