#pragma once
// Where saved attachments land: layout::attachments_dir(mail dir, month)/<id
// component>/<base name>, and the two ways of saving one there privately and
// atomically.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/error.hpp"

namespace orvane_store::attachments {

// The directory name for a message id in `slot` (store/owner.hpp): its
// record_name (ident/message_id.hpp), kept within the name limit
// (fit_component) and tagged in a later slot (slot_component); for an id that
// leaves nothing, "unknown" tagged by the delivery id `delivery` in the same
// way, so that such a mail's files never land in attch itself.
std::string dir_component(std::string_view message_id, int slot = 0,
                          std::string_view delivery = {});

// layout::attachments_dir(mail_dir, yyyymm)/<dir_component(...)>; always a
// child of it.
std::filesystem::path dir(const std::filesystem::path& mail_dir, std::string_view yyyymm,
                          std::string_view message_id, int slot = 0,
                          std::string_view delivery = {});

// The final component of `file_name` read as a path (directory parts, "."
// parts and trailing slashes dropped; NUL made "_"), "attachment" when there is
// none or it is "..". Kept within the name limit, counting a private write's
// temporary suffix.
std::string base_name(std::string_view file_name);

// dir(...)/base_name(file_name).
std::filesystem::path path(const std::filesystem::path& mail_dir, std::string_view yyyymm,
                           std::string_view message_id, std::string_view file_name);

// Writes `bytes` privately to dir/base_name(file_name), creating its
// directories 0700 and replacing a file of that name. Returns the path written.
std::expected<std::filesystem::path, StoreError> save_in(const std::filesystem::path& dir,
                                                         std::string_view file_name,
                                                         std::string_view bytes);
// save_in() with the bytes of `source`; an unreadable source is Io naming it
// and nothing is written.
std::expected<std::filesystem::path, StoreError> copy_into(const std::filesystem::path& dir,
                                                           std::string_view file_name,
                                                           const std::filesystem::path& source);

// save_in(dir(mail_dir, yyyymm, message_id), ...).
std::expected<std::filesystem::path, StoreError> save(const std::filesystem::path& mail_dir,
                                                      std::string_view yyyymm,
                                                      std::string_view message_id,
                                                      std::string_view file_name,
                                                      std::string_view bytes);

// copy_into(dir(mail_dir, yyyymm, message_id), ...).
std::expected<std::filesystem::path, StoreError> copy_from(const std::filesystem::path& mail_dir,
                                                           std::string_view yyyymm,
                                                           std::string_view message_id,
                                                           std::string_view file_name,
                                                           const std::filesystem::path& source);

}  // namespace orvane_store::attachments
