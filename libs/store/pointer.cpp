#include "store/pointer.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "store/store.hpp"

namespace orvane_store::pointer {

std::string Pointer::render() const {
    return "{\n  \"system_id\": " + quote(system_id) + ",\n  \"email\": " + quote(email) + "\n}\n";
}

std::string quote(std::string_view text) {
    // Ill-formed UTF-8 would make the file unreadable JSON; it is shown as U+FFFD.
    const std::string valid = orvane_base::lossy_utf8(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : valid) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::optional<Pointer> read(const std::filesystem::path& path) {
    const auto bytes = read_whole(path);
    if (!bytes) return std::nullopt;
    const auto value = orvane_base::parse_json(*bytes);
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
