#pragma once
// The outbound record of an accepted mail, written below the request's mail
// directory when snapshots are on: copies of its uploaded attachments, the
// snapshot file mail/<month>/out-<id>.json (read back by the snapshot scan
// of mail search) and its row in the mail index. It never fails towards its
// caller: a copy, the snapshot or the row that cannot be written is left out.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "tools/send/request.hpp"

namespace orvane_tools::send {

// The facts of one accepted mail, borrowed from the send call.
struct Snapshot {
    std::string_view message_id;  // header form, with angle brackets
    std::string_view from;
    // The attachments the mail carries: resolved and uploaded, in that order.
    const std::vector<std::string>& uploaded_paths;
    const std::vector<std::string>& uploaded;  // their attachment ids
    std::string_view in_reply_to;              // "" when none
    std::string_view references;               // "" when none
};

// The largest file that gets a text twin, in bytes.
inline constexpr size_t kOutboundTwinLimit = 524'288;

// The first six ASCII digits among the first seven characters of `now`;
// "000000" when there are fewer.
std::string month_of(std::string_view now);

// {"name", "text"} for each readable file of one of the 20 text extensions
// (any case; a leading dot is no extension) and at most kOutboundTwinLimit
// bytes, its text fenced as Markdown code.
std::vector<Json> attachments_md(const std::vector<std::string>& paths);

// Copies, snapshot, index row, in that order, the copies and the snapshot in
// the names of the mail's records (store/records.hpp; left out when every
// name is taken). Two attachments of one name are copied as "name",
// "name (2)", ...
void outbound_snapshot(const Send& request, const Snapshot& snapshot);

}  // namespace orvane_tools::send
