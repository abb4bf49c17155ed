#include "tools/send/outbound.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/text.hpp"
#include "ident/message_id.hpp"
#include "preprocess/attachments.hpp"
#include "store/attachments.hpp"
#include "store/bounded_read.hpp"
#include "store/records.hpp"
#include "store/search/search.hpp"
#include "store/snapshot.hpp"
#include "tools/send/compose.hpp"

namespace orvane_tools::send {

namespace fs = std::filesystem;

namespace {

// Compared with an extension already lower-cased and still carrying its dot, so entries must be
// written that way; an entry such as "TXT" would not match.
constexpr std::array<std::string_view, 20> kTwinExtensions = {
    ".txt", ".md",   ".markdown", ".json", ".csv", ".eml", ".log", ".yaml", ".yml",  ".toml",
    ".xml", ".html", ".py",       ".js",   ".ts",  ".rs",  ".sh",  ".ini",  ".conf", ".rst",
};

// The extension after the last dot, lower-cased with its dot; a dot that
// begins the name does not count.
std::optional<std::string> twin_extension(std::string_view name) {
    // "Notes.MD" yields ".md"; "a.tar.gz" yields ".gz", which is not listed, so no twin; ".json"
    // has its only dot at 0 and yields nothing.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext = orvane_base::to_lower(name.substr(dot));
    if (std::find(kTwinExtensions.begin(), kTwinExtensions.end(), ext) == kTwinExtensions.end())
        return std::nullopt;
    return ext;
}

std::string joined(const std::vector<std::string>& list, std::string_view separator) {
    std::string out;
    for (const std::string& item : list) {
        // An empty first item adds no separator, so blank entries must be dropped beforehand, as
        // address_list and cc_list do.
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

}  // namespace

// With "2024-05-17T09:30" the seven characters "2024-05" give "202405"; "24-5-17" holds only five
// digits and gives "000000".
std::string month_of(std::string_view now) {
    std::string digits;
    size_t chars = 0;
    for (size_t i = 0; i < now.size() && chars < 7; ++i) {
        const char c = now[i];
        // Only the lead byte of a multi-byte character counts, so the limit is seven characters
        // and not seven bytes.
        if (orvane_base::is_utf8_continuation(c)) continue;
        ++chars;
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    if (digits.size() < 6) return "000000";
    return digits.substr(0, 6);
}

std::vector<Json> attachments_md(const std::vector<std::string>& paths) {
    std::vector<Json> out;
    for (const std::string& path : paths) {
        const std::string name = fs::path(path).filename().native();
        if (name.empty()) continue;
        const auto ext = twin_extension(name);
        if (!ext) continue;
        // The size first, so a large file is never read whole.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 ||
            static_cast<uint64_t>(st.st_size) > kOutboundTwinLimit)
            continue;
        // The file can grow between stat and read, so the limit is checked again on the bytes in
        // hand.
        auto bytes = orvane_store::read_whole(path);
        if (!bytes || bytes->size() > kOutboundTwinLimit) continue;
        out.push_back(Json::object(
            {{"name", orvane_base::lossy_utf8(name)},
             {"text", orvane_preprocess::attachments::fenced_text(ext->substr(1), *bytes)}}));
    }
    return out;
}

void outbound_snapshot(const Send& request, const Snapshot& snapshot) {
    const std::string month = month_of(request.now);
    // The copies go with the metadata record written before sending; the
    // names are claimed before they are made.
    const auto claimed = orvane_store::records::claim_mail(
        {request.binding_dir, request.mail_dir}, snapshot.message_id, month,
        orvane_store::Direction::Outbound,
        {.record = std::nullopt,
         .snapshot = true,
         .attachments = !snapshot.uploaded_paths.empty()});

    std::vector<std::string> copies;
    std::set<std::string> taken;
    for (const std::string& path : snapshot.uploaded_paths) {
        const std::string file_name = fs::path(path).filename().native();
        if (!claimed || !claimed->attachments || file_name.empty()) continue;
        // Two files of one name must not land on one copy.
        const std::string name = orvane_preprocess::attachments::distinct_name(
            orvane_store::attachments::base_name(file_name), taken);
        taken.insert(name);
        auto copy = orvane_store::attachments::copy_into(*claimed->attachments, name, path);
        if (copy) copies.push_back(orvane_base::lossy_utf8(copy->native()));
    }
    if (claimed && claimed->attachments && copies.empty()) {
        orvane_store::records::drop_if_empty(*claimed->attachments);
    }
    const std::vector<Json> twins = attachments_md(copies);

    const std::vector<std::string> to = address_list(request.to);
    const std::vector<std::string> cc = cc_list(request.cc).value_or(std::vector<std::string>{});
    Json ids = Json::array();
    for (const std::string& id : snapshot.uploaded)
        ids.push_back(Json::object({{"id", id}}));
    Json doc = Json::object();
    doc["message_id"] = std::string(snapshot.message_id);
    doc["direction"] = "outbound";
    doc["sender"] = std::string(snapshot.from);
    doc["to"] = joined(to, ",");
    doc["cc"] = joined(cc, ", ");
    doc["subject"] = request.subject;
    doc["body"] = request.body;
    doc["attachments"] = copies;
    doc["attachment_ids"] = std::move(ids);
    doc["in_reply_to"] = std::string(snapshot.in_reply_to);
    doc["references"] = std::string(snapshot.references);
    doc["sent_at"] = request.now;
    if (!twins.empty()) doc["attachments_md"] = twins;
    // A failed write leaves no snapshot; the send's reply is the same.
    if (claimed && claimed->snapshot) {
        (void)orvane_store::records::write_snapshot(*claimed->snapshot, snapshot.message_id,
                                                    orvane_base::dump_pretty(doc));
    }

    Json recipients = Json::array();
    for (const std::string& address : to)
        recipients.push_back(address);
    for (const std::string& address : cc)
        recipients.push_back(address);
    std::vector<std::string> twin_texts;
    for (const Json& twin : twins)
        twin_texts.push_back(twin["text"].get<std::string>());
    const orvane_store::search::IndexRow row{
        orvane_ident::message_id::bare(snapshot.message_id),
        "outbound",
        request.now,
        request.subject,
        std::string(snapshot.from),
        orvane_base::dump_compact(recipients),
        request.body,
        joined(twin_texts, "\n\n"),
        "",
    };
    (void)orvane_store::search::index_row(request.mail_dir, row);
}

}  // namespace orvane_tools::send
