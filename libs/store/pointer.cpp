#include "store/pointer.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "store/store.hpp"

namespace orvane_store::pointer {

std::string Pointer::render() const {
    return "{\n  \"system_id\": " + quote(system_id) + ",\n  \"email\": " + quote(email) + "\n}\n";
}

std::string quote(std::string_view text) {
    // The JSON writer shows ill-formed UTF-8 as U+FFFD, so the file always
    // stays readable JSON.
    return orvane_base::dump_compact(orvane_base::Json(std::string(text)));
}

std::optional<Pointer> read(const std::filesystem::path& path) {
    const auto value = read_json(path);
    if (!value || !value->is_object()) return std::nullopt;
    const std::string* system_id = orvane_base::string_member(*value, "system_id");
    const std::string* email = orvane_base::string_member(*value, "email");
    return Pointer{system_id ? *system_id : std::string(), email ? *email : std::string()};
}

std::expected<std::filesystem::path, StoreError> write(const std::filesystem::path& path,
                                                       const Pointer& pointer) {
    return privately::write_text(path, pointer.render());
}

}  // namespace orvane_store::pointer
