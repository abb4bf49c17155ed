/*
 * Decides where the attachments of a message lie and puts them there, either from bytes or by
 * copying a file. The directory comes from the mail directory, the month and the message id, the
 * file name from base_name, and the writing is left to the privately functions. save and copy_from
 * find the directory themselves; save_in and copy_into take one already worked out.
 */
#include "store/attachments.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "ident/message_id.hpp"
#include "store/layout.hpp"
#include "store/names.hpp"
#include "store/private_write.hpp"

namespace orvane_store::attachments {

namespace fs = std::filesystem;

std::string dir_component(std::string_view message_id, int slot, std::string_view delivery) {
    // An id that yields no record name falls back to "unknown", and the delivery is then passed in
    // place of the id. With a usable id the delivery plays no part.
    const std::string name = orvane_ident::message_id::record_name(message_id);
    // A directory: nothing is appended to its name.
    if (name.empty()) return slot_component("unknown", delivery, slot, 0);
    return slot_component(name, orvane_ident::message_id::unwrapped(message_id), slot, 0);
}

fs::path dir(const fs::path& mail_dir, std::string_view yyyymm, std::string_view message_id,
             int slot, std::string_view delivery) {
    return layout::attachments_dir(mail_dir, yyyymm) / dir_component(message_id, slot, delivery);
}

std::string base_name(std::string_view file_name) {
    // The last component that names something: empty parts (from repeated
    // or trailing slashes) and "." parts name nothing.
    std::string_view last;
    size_t start = 0;
    // For "a/b/./" the parts are "a", "b", "." and an empty one, so last ends as "b". The final
    // empty part is read at start == size, which substr allows, and the next start ends the loop.
    while (start <= file_name.size()) {
        size_t end = file_name.find('/', start);
        if (end == std::string_view::npos) end = file_name.size();
        const std::string_view part = file_name.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    // ".." would name the parent directory, so "x/.." becomes "attachment", as do "" and "/".
    if (last.empty() || last == "..") return "attachment";
    std::string name = orvane_base::lossy_utf8(last);
    // A NUL would end the path early once it is handed to the system as a C string.
    std::replace(name.begin(), name.end(), '\0', '_');
    // Unlike the directory name, which passes 0, this one leaves room for a suffix.
    return fit_component(name, kTempSuffixMax);
}

fs::path path(const fs::path& mail_dir, std::string_view yyyymm, std::string_view message_id,
              std::string_view file_name) {
    return dir(mail_dir, yyyymm, message_id) / base_name(file_name);
}

std::expected<fs::path, StoreError> save_in(const fs::path& dir, std::string_view file_name,
                                            std::string_view bytes) {
    // Only the last component of file_name is used, so "../../x" is written as "x" inside dir.
    return privately::write_text(dir / base_name(file_name), bytes);
}

std::expected<fs::path, StoreError> copy_into(const fs::path& dir, std::string_view file_name,
                                              const fs::path& source) {
    return privately::copy_file(source, dir / base_name(file_name));
}

std::expected<fs::path, StoreError> save(const fs::path& mail_dir, std::string_view yyyymm,
                                         std::string_view message_id, std::string_view file_name,
                                         std::string_view bytes) {
    // Neither slot nor delivery is given here, so their defaults apply; a caller that needs others
    // calls dir and then save_in.
    return save_in(dir(mail_dir, yyyymm, message_id), file_name, bytes);
}

std::expected<fs::path, StoreError> copy_from(const fs::path& mail_dir, std::string_view yyyymm,
                                              std::string_view message_id,
                                              std::string_view file_name, const fs::path& source) {
    return copy_into(dir(mail_dir, yyyymm, message_id), file_name, source);
}

}  // namespace orvane_store::attachments
