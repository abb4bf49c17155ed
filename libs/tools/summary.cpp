/*
 * Reads, writes, deletes and seeds the summary of one mail thread and answers with a JSON reply.
 * Reads and writes alike refuse blank places first, then turn the message id into a thread id
 * through the metadata in meta_dir, and work on that thread's file in mail_dir. Writes pass
 * through validate_write, which yields a Delete or a Store without touching the disk; write and
 * seed share the code that carries it out and differ only in how they treat a summary that already
 * stands.
 */
#include "tools/summary.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.hpp"
#include "store/error.hpp"
#include "store/meta.hpp"
#include "store/records.hpp"
#include "store/store.hpp"
#include "tools/reply.hpp"

namespace orvane_tools::summary {

namespace fs = std::filesystem;
using orvane_base::trim;

namespace {

// Only ids chosen to match this thread's tagged names take all of them.
constexpr std::string_view kNoFreeName =
    "Failed to store summary: every name of this thread is held by another thread";

// Unicode scalar values: every byte that does not continue a UTF-8 sequence.
size_t scalar_count(std::string_view text) {
    // The text is not checked for being valid UTF-8. The two bytes c3 a9 (é) count as 1, since a9
    // continues the sequence.
    size_t n = 0;
    for (const char ch : text)
        n += !orvane_base::is_utf8_continuation(ch);
    return n;
}

// A blank directory would put the thread files under whatever the
// process's working directory is.
bool named(const Places& places) {
    // Both are tested because a caller can fill Places by hand with just one of them blank.
    return !trim(places.meta_dir.native()).empty() && !trim(places.mail_dir.native()).empty();
}

}  // namespace

// A blank address is not refused here; read and write_as do that before they use the result.
Places Places::of_address(const fs::path& address_dir) {
    return Places{address_dir, orvane_store::Store::at(address_dir).mail_dir()};
}

std::string thread_id_of(const fs::path& meta_dir, std::string_view message_id) {
    const std::string_view id = trim(message_id);
    // Leaves before any metadata is read. The empty result is what read_envelope later reports as
    // found false.
    if (id.empty()) return {};
    std::optional<std::string> stored;
    if (const auto record = orvane_store::meta::read(meta_dir, id)) {
        // The text is copied because the record it points into ends with this block.
        if (const std::string* text = orvane_base::string_member(*record, "thread_id"))
            stored = *text;
    }
    return orvane_store::meta::thread_id_of(stored, id);
}

std::optional<Json> thread_file(const fs::path& mail_dir, std::string_view thread_id) {
    return orvane_store::records::read_summary(mail_dir, thread_id);
}

// found speaks of the id, not of the file: a thread without a summary gives found true and summary
// "".
Json read_envelope(std::string_view thread_id, const std::optional<Json>& file) {
    Json out = reply::success();
    out["thread_id"] = thread_id;
    out["summary"] = thread_id.empty() || !file ? "" : orvane_base::text_member(*file, "summary");
    out["found"] = !thread_id.empty();
    return out;
}

std::expected<SummaryWrite, Json> validate_write(std::string_view message_id, const Json& summary,
                                                 std::string_view thread_id, std::string_view now) {
    if (trim(message_id).empty()) return std::unexpected(reply::refusal("MESSAGE_ID_REQUIRED"));
    if (!summary.is_string()) return std::unexpected(reply::refusal("SUMMARY_MUST_BE_STRING"));
    // The reference relies on the type check above, as only a string value can be viewed this way.
    const std::string& text = summary.get_ref<const std::string&>();
    // Length before blankness: 2001 blanks are too long, not a deletion.
    if (scalar_count(text) > kMaxLength) {
        Json out = reply::refusal("SUMMARY_TOO_LONG");
        out["max_length"] = kMaxLength;
        return std::unexpected(std::move(out));
    }
    // Trimming only decides between the two outcomes. The stored text keeps its blanks, so "  gist
    // " is saved as it came.
    if (trim(text).empty()) return Delete{std::string(thread_id)};
    return Store{std::string(thread_id), text, std::string(now)};
}

Json read(const Places& places, std::string_view message_id) {
    if (!named(places)) return reply::refusal("ADDRESS_DIR_REQUIRED");
    const std::string thread_id = thread_id_of(places.meta_dir, message_id);
    // A file that is missing or does not parse is no error here: the reply is still a success,
    // with an empty summary.
    return read_envelope(thread_id, thread_file(places.mail_dir, thread_id));
}

namespace {

// The standing matters at two points only: whether a blank summary deletes, and how write_summary
// treats a file that is there.
Json write_as(const Places& places, std::string_view message_id, const Json& summary,
              std::string_view now, orvane_store::records::Standing standing) {
    if (!named(places)) return reply::refusal("ADDRESS_DIR_REQUIRED");
    const std::string thread_id = thread_id_of(places.meta_dir, message_id);
    auto intent = validate_write(message_id, summary, thread_id, now);
    if (!intent) return std::move(intent.error());
    // Handled before the path check below, so a blank summary for an id without a path, such as
    // "<>", succeeds while storing a text there fails.
    if (const Delete* del = std::get_if<Delete>(&*intent)) {
        // A seed only ever adds a summary where none stands.
        if (standing == orvane_store::records::Standing::Keep) return reply::success();
        // Success means the file is gone; a removal that failed leaves the
        // summary in place and says so.
        if (auto removed = orvane_store::records::remove_summary(places.mail_dir, del->thread_id);
            !removed) {
            return reply::failure("Failed to delete summary: " + removed.error().display());
        }
        return reply::success();
    }
    Store& store = std::get<Store>(*intent);
    if (!orvane_store::meta::thread_rel_path(store.thread_id)) {
        return reply::failure("Failed to store summary: no thread path");
    }
    // The thread id is copied, not moved, because write_summary still needs it; the other two
    // strings have no later use.
    const Json file = Json::object({{"success", true},
                                    {"thread_id", store.thread_id},
                                    {"summary", std::move(store.summary)},
                                    {"updated_at", std::move(store.updated_at)}});
    auto written =
        orvane_store::records::write_summary({places.meta_dir, places.mail_dir}, store.thread_id,
                                             orvane_base::dump_pretty(file), standing);
    // Two outcomes are told apart, and the error must be asked about first: an error means the
    // write failed, while false means that no file name was free for this thread.
    if (!written) return reply::failure("Failed to store summary: " + written.error().display());
    if (!*written) return reply::failure(std::string(kNoFreeName));
    return reply::success();
}

}  // namespace

Json write(const Places& places, std::string_view message_id, const Json& summary,
           std::string_view now) {
    return write_as(places, message_id, summary, now, orvane_store::records::Standing::Replace);
}

// Validation runs before the standing summary counts, so a seed of 5 is refused even where one is
// kept.
Json seed(const Places& places, std::string_view message_id, const Json& summary,
          std::string_view now) {
    return write_as(places, message_id, summary, now, orvane_store::records::Standing::Keep);
}

}  // namespace orvane_tools::summary
