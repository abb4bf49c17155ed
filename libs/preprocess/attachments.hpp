#pragma once
// Where one mail's attachments land, safe file names, the Markdown twin name
// of office and web documents, and the text twin of a small text attachment:
// its content as a fenced Markdown code block. Pure functions that never fail.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace orvane_preprocess::attachments {

using orvane_base::Json;

struct PlannedAttachment {
    std::string id;              // the gateway's attachment id, trimmed, never empty
    std::string filename;        // safe, and unique within the plan
    std::filesystem::path path;  // directory / filename
    std::optional<std::filesystem::path> markdown;  // directory / markdown_twin(filename)
};

struct AttachmentPlan {
    std::filesystem::path directory;
    std::vector<PlannedAttachment> items;  // in the order of the payload's list

    bool is_empty() const { return items.empty(); }
};

// The largest attachment that gets a text twin, in bytes.
inline constexpr size_t kTextTwinLimit = 524'288;

// attachments::dir(base, month, message_id): the directory the store saves
// the mail's attachments in (its id component "unknown" for an empty id).
std::filesystem::path landing_directory(const std::filesystem::path& base, std::string_view month,
                                        std::string_view message_id);

// One item per attachment object with a usable id ("attachment_id", else
// "id"), landing in `directory`. A name that an earlier item already took gets
// " (2)", " (3)", ... before its extension, so every listed path is the one
// really written.
AttachmentPlan plan_in(const std::filesystem::path& directory, const Json& payload);

// plan_in(landing_directory(base, month, the payload's "message_id")).
AttachmentPlan plan(const std::filesystem::path& base, std::string_view month, const Json& payload);

// One file-name component: the trimmed last part after "/" or "\", control
// characters as "_", ill-formed UTF-8 as U+FFFD, shortened like the store's
// components when too long; "unnamed_attachment" for "", "." and "..".
std::string safe_file_name(std::string_view raw);

// stem + ".md" for names ending in .docx, .xlsx, .html or .htm (any case).
std::optional<std::string> markdown_twin(std::string_view name);

// {"name", "text"} for one of the 17 text extensions (any case) and content
// of at most kTextTwinLimit bytes; the text is fenced by one backtick more
// than the longest run in it, and at least three.
std::optional<Json> markdown_twin_text(std::string_view name, std::string_view bytes);

// The fenced block of a text twin: a fence of backticks (one more than the
// longest run in the text, at least three), `info`, a line feed, the bytes as
// lossy UTF-8 without trailing white space, a line feed and the fence again.
std::string fenced_text(std::string_view info, std::string_view bytes);

// `name` when `taken` does not hold it, else the first of "stem (2).ext",
// "stem (3).ext", ... that it does not (a leading dot is no extension), kept
// within the store's name limit.
std::string distinct_name(std::string_view name, const std::set<std::string>& taken);

// The hook for converting other documents to Markdown; converts nothing yet.
std::optional<Json> converted_markdown(std::string_view name, std::string_view bytes);

}  // namespace orvane_preprocess::attachments
