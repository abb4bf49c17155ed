/*
 * Reads, renders and writes the JSON binding kept in each address directory, and walks the
 * directory tree to list them. Bytes come in through read_whole(), bounded by kSmallFileMax, and
 * pass BindingDoc::parse(), which lets only a JSON object through; the accessors then look up
 * single keys in that document. A read of one address reports its failures, while a scan drops
 * what it cannot use and goes on. Writing runs the other way, from render() to a private write at
 * the path_for() location that read() uses.
 */
#include "store/binding.hpp"

#include <algorithm>
#include <cerrno>

#include "base/text.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"
#include "store/private_write.hpp"

namespace orvane_store::binding {

namespace fs = std::filesystem;
using orvane_base::Json;

namespace {

// The pseudo-path of a binding body that fails to parse: the caller may not
// have a file at all (bytes handed over by the host).
constexpr std::string_view kBindingPath = "<binding>";

// Strips every slash at the end, not just one, so "host" and "host//" compare equal; "/" alone
// becomes empty.
std::string without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// The directories in `dir`, following links, sorted by name in byte order;
// nothing when `dir` cannot be listed.
std::vector<fs::path> sorted_subdirs(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    // The error_code form of increment() keeps a failing listing from throwing; the directories
    // found before the failure are still sorted and returned.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // A separate error code per entry, so that a dangling link or an entry that cannot be
        // examined is passed over without ending the walk.
        std::error_code kind_ec;
        if (fs::is_directory(it->path(), kind_ec)) out.push_back(it->path());
    }
    // Directory iteration has no defined order, so the sort is what makes scan() give the same
    // sequence on every run.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    return out;
}

std::string_view kind_of(const Json& value) {
    return orvane_base::kind_word(value);
}

std::expected<BindingDoc, StoreError> BindingDoc::parse(std::string_view bytes) {
    auto value = orvane_base::parse_json(bytes);
    if (!value) return std::unexpected(StoreError::corrupt(fs::path(kBindingPath), value.error()));
    // Valid JSON is not enough: the accessors look up members, so "[1]" fails here as an array
    // before it can become a BindingDoc.
    if (!value->is_object()) {
        return std::unexpected(StoreError::corrupt(
            fs::path(kBindingPath),
            "binding body is " + std::string(kind_of(*value)) + ", not an object"));
    }
    return BindingDoc{std::move(*value)};
}

std::string BindingDoc::render() const {
    return orvane_base::dump_pretty(fields) + "\n";
}

std::string BindingDoc::text(std::string_view key) const {
    const Json* value = orvane_base::member(fields, key);
    if (!value || value->is_null()) return {};
    if (value->is_string())
        return std::string(orvane_base::trim(value->get_ref<const std::string&>()));
    // The copy into a std::string must happen in this expression, since the dumped text is a
    // temporary. A number 42 comes back as "42" and false as "false", so neither counts as empty.
    return std::string(orvane_base::trim(orvane_base::dump_compact(*value)));
}

std::string BindingDoc::email() const {
    return orvane_base::to_lower(text("email"));
}

bool BindingDoc::paused() const {
    const Json* value = orvane_base::member(fields, "paused");
    return value && value->is_boolean() && value->get<bool>();
}

bool BindingDoc::addresses_gateway(std::string_view gateway_url) const {
    const std::string want = without_trailing_slashes(gateway_url);
    // Tested after stripping, so an argument of "/" matches every binding just as "" does. Past
    // this point a binding without "gateway_url" yields "" and cannot match.
    if (want.empty()) return true;
    return without_trailing_slashes(text("gateway_url")) == want;
}

fs::path BindingFile::path_for(std::string_view system_id, std::string_view address) const {
    return layout::binding_file(layout::address_dir(home, system_id, address));
}

std::expected<std::optional<BindingDoc>, StoreError> BindingFile::read(
    std::string_view system_id, std::string_view address) const {
    const fs::path path = path_for(system_id, address);
    auto bytes = read_whole(path, kSmallFileMax);
    if (!bytes) {
        // Only ENOENT means that there is no binding. Other failures, such as EFBIG for an
        // oversized file, must reach the caller, or a present binding would pass for an absent
        // one.
        if (bytes.error().os_error() == ENOENT) return std::optional<BindingDoc>{};
        return std::unexpected(std::move(bytes.error()));
    }
    auto doc = BindingDoc::parse(*bytes);
    if (!doc) return std::unexpected(doc.error());
    return std::optional<BindingDoc>(std::move(*doc));
}

std::expected<fs::path, StoreError> BindingFile::write(std::string_view system_id,
                                                       std::string_view address,
                                                       const BindingDoc& doc) const {
    return privately::write_text(path_for(system_id, address), doc.render());
}

std::vector<Found> BindingFile::scan(std::string_view system_id) const {
    std::vector<fs::path> systems;
    if (system_id.empty()) {
        systems = sorted_subdirs(layout::systems_dir(home));
    } else {
        // The named directory need not exist: sorted_subdirs() lists nothing for it and the scan
        // comes back empty.
        systems.push_back(layout::system_dir(home, system_id));
    }
    std::vector<Found> out;
    for (const auto& system : systems) {
        for (const auto& address_dir : sorted_subdirs(system)) {
            const fs::path path = layout::binding_file(address_dir);
            auto bytes = read_whole(path, kSmallFileMax);
            if (!bytes) continue;
            auto doc = BindingDoc::parse(*bytes);
            // An "email" of blanks alone is trimmed to "" and skipped like a missing one.
            if (!doc || doc->text("email").empty()) continue;
            out.push_back(Found{path, std::move(*doc)});
        }
    }
    return out;
}

std::vector<FoundWithSystem> BindingFile::scan_with_system(std::string_view system_id) const {
    std::vector<FoundWithSystem> out;
    for (auto& found : scan(system_id)) {
        // The path ends in system/address/file, so two parents up is the system directory. The
        // name is taken before found.path is moved from below.
        std::string system =
            orvane_base::lossy_utf8(found.path.parent_path().parent_path().filename().native());
        out.push_back(
            FoundWithSystem{std::move(system), std::move(found.path), std::move(found.doc)});
    }
    return out;
}

}  // namespace orvane_store::binding
