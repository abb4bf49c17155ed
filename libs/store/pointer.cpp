/*
 * Converts the workspace pointer between its two strings and a small JSON file. Writing renders
 * the text and hands it to the private atomic write; reading checks the JSON's shape before taking
 * the members.
 */
#include "store/pointer.hpp"

#include "base/json.hpp"
#include "store/bounded_read.hpp"
#include "store/private_write.hpp"

namespace orvane_store::pointer {

std::string Pointer::render() const {
    // The JSON writer shows ill-formed UTF-8 as U+FFFD, so the file always
    // stays readable JSON.
    const orvane_base::Json doc = {{"system_id", system_id}, {"email", email}};
    return orvane_base::dump_pretty(doc) + "\n";
}

// An object lacking a member still succeeds, so {"email": "a"} gives an empty system_id and
// callers must check for that.
std::expected<Pointer, StoreError> read(const std::filesystem::path& path) {
    const auto value = read_json(path, kSmallFileMax);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) {
        return std::unexpected(StoreError::corrupt(
            path, "pointer is " + std::string(orvane_base::kind_word(*value)) + ", not an object"));
    }
    return Pointer{std::string(orvane_base::text_member(*value, "system_id")),
                   std::string(orvane_base::text_member(*value, "email"))};
}

// Missing parent directories are created, and the immediate parent is set to mode 0700 even if it
// already existed.
std::expected<std::filesystem::path, StoreError> write(const std::filesystem::path& path,
                                                       const Pointer& pointer) {
    return privately::write_text(path, pointer.render());
}

}  // namespace orvane_store::pointer
