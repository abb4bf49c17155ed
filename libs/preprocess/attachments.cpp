#include "preprocess/attachments.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/json.hpp"
#include "base/text.hpp"
#include "store/attachments.hpp"
#include "store/names.hpp"
#include "store/private_write.hpp"

namespace orvane_preprocess::attachments {

using orvane_base::text_member;
using orvane_base::trim;
using orvane_base::trim_end;

namespace {

constexpr std::array<std::string_view, 17> kTextExtensions = {
    ".txt",  ".md",  ".markdown", ".json", ".csv", ".eml", ".log", ".yaml", ".yml",
    ".toml", ".xml", ".html",     ".py",   ".js",  ".ts",  ".rs",  ".sh",
};

// C0 controls (NUL included) and DEL as bytes; C1 controls are the two-byte
// UTF-8 forms C2 80 to C2 9F. Each becomes one "_".
std::string replace_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7f) {
            out.push_back('_');
        } else if (b == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out.push_back('_');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The name with " (n)" before its extension; a leading dot is no extension.
std::string numbered(std::string_view name, int n) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    std::string out(name.substr(0, dot));
    out += " (" + std::to_string(n) + ")";
    out += name.substr(dot);
    return out;
}

// Kept within the name limit exactly as the store keeps the name it saves
// under, so that a planned path is the path really written.
std::string store_component(std::string_view name) {
    return orvane_store::fit_component(name, orvane_store::kTempSuffixMax);
}

}  // namespace

std::filesystem::path landing_directory(const std::filesystem::path& base, std::string_view month,
                                        std::string_view message_id) {
    return orvane_store::attachments::dir(base, month, message_id);
}

std::string safe_file_name(std::string_view raw) {
    std::string_view name = trim(raw);
    if (const size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos)
        name.remove_prefix(sep + 1);
    name = trim(name);
    if (name.empty() || name == "." || name == "..") return "unnamed_attachment";
    return store_component(replace_controls(orvane_base::lossy_utf8(name)));
}

std::optional<std::string> markdown_twin(std::string_view name) {
    const std::string lower = orvane_base::to_lower(name);
    bool twin = false;
    for (std::string_view ext : {".docx", ".xlsx", ".html", ".htm"})
        twin = twin || lower.ends_with(ext);
    if (!twin) return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + ".md";
    return std::string(name.substr(0, dot)) + ".md";
}

AttachmentPlan plan(const std::filesystem::path& base, std::string_view month,
                    const Json& payload) {
    return plan_in(landing_directory(base, month, text_member(payload, "message_id")), payload);
}

AttachmentPlan plan_in(const std::filesystem::path& directory, const Json& payload) {
    AttachmentPlan out;
    out.directory = directory;
    const Json* list = orvane_base::member(payload, "attachments");
    if (!list || !list->is_array()) return out;
    std::set<std::string> taken;
    for (const Json& element : *list) {
        if (!element.is_object()) continue;
        // A present "attachment_id" decides even when it is not a string.
        const char* id_key = element.contains("attachment_id") ? "attachment_id" : "id";
        const std::string id(trim(text_member(element, id_key)));
        if (id.empty()) continue;
        const char* name_key = element.contains("filename") ? "filename" : "name";
        const std::string safe = safe_file_name(text_member(element, name_key));
        // Two attachments of one mail must not land on one file.
        std::string filename = distinct_name(safe, taken);
        taken.insert(filename);
        PlannedAttachment item{id, filename, out.directory / filename, std::nullopt};
        if (auto twin = markdown_twin(filename)) item.markdown = out.directory / *twin;
        out.items.push_back(std::move(item));
    }
    return out;
}

std::optional<Json> markdown_twin_text(std::string_view name, std::string_view bytes) {
    const std::string lower = orvane_base::to_lower(name);
    const size_t dot = lower.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string_view ext = std::string_view(lower).substr(dot);
    bool known = false;
    for (std::string_view e : kTextExtensions)
        known = known || e == ext;
    if (!known || bytes.size() > kTextTwinLimit) return std::nullopt;

    return Json::object({{"name", std::string(name)}, {"text", fenced_text(ext.substr(1), bytes)}});
}

std::string fenced_text(std::string_view info, std::string_view bytes) {
    const std::string text = orvane_base::lossy_utf8(bytes);
    // The shortest fence of at least three that the text does not contain,
    // found from the longest backtick run in one pass (growing the fence and
    // searching again would be quadratic on a text of backticks).
    size_t longest = 0;
    for (size_t i = 0, run = 0; i < text.size(); ++i) {
        run = text[i] == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const std::string fence(std::max<size_t>(3, longest + 1), '`');
    std::string block = fence;
    block += info;
    block.push_back('\n');
    block += trim_end(text);
    block.push_back('\n');
    block += fence;
    return block;
}

std::string distinct_name(std::string_view name, const std::set<std::string>& taken) {
    std::string out(name);
    for (int n = 2; taken.contains(out); ++n)
        out = store_component(numbered(name, n));
    return out;
}

std::optional<Json> converted_markdown(std::string_view, std::string_view) {
    return std::nullopt;
}

}  // namespace orvane_preprocess::attachments
