#pragma once
// The send-mail tool: one mail sent for the agent from one bound address,
// answered by one JSON reply. In order: the configuration checks, attachment
// resolution and uploads, composition, the outbound metadata record, up to
// five send attempts with waits of 1, 2, 4 and 8 s between them, then the
// alias, the thread's first summary and, when enabled, the outbound record.
//
// It makes no network call itself: every exchange goes through a Sender, and
// every wait through the request's sleep callback. It never fails: every
// outcome, store failures aside (they never change the reply), is a reply.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "tools/send/request.hpp"

namespace orvane_tools::send {

using orvane_base::Json;

// What one post gave back.
struct Reply {
    int64_t status = 0;          // the HTTP status; 0 when no answer came
    Json body = Json::object();  // the answer's fields
    // Set when the HTTP client refused the request before sending anything
    // (an invalid URL, header or method): the client's text. Such a request
    // fails the same way every time, so it is never tried again.
    std::optional<std::string> refused;
};

// The one way sending reaches the gateway: a POST of `body` to `path` with
// that Content-Type, signed for the sending address.
class Sender {
  public:
    virtual ~Sender() = default;
    virtual Reply post(std::string_view path, std::string_view content_type,
                       std::string_view body) = 0;
};

inline constexpr std::string_view kUploadPath = "/api/v1/upload";
inline constexpr std::string_view kSendPath = "/api/v1/send";
inline constexpr std::string_view kBoundary = "----OrvaneBoundary";
inline constexpr std::string_view kJsonType = "application/json";
inline constexpr uint8_t kAttempts = 5;
// A file is refused when its size in MiB is greater than this.
inline constexpr uint64_t kMaxAttachmentMb = 10;

// The refusal of a mail whose header values would break a header line.
inline constexpr std::string_view kHeaderRefused =
    "Send refused: a mail header would hold a line break or NUL";

// Each header value of the request that cannot go out, named with what it
// holds: a CR, LF or NUL in the subject, a recipient, a copy or the agent
// header (as they would be sent: recipients and copies trimmed), or in the
// trimmed reply_to; and any other control character in reply_to, which no
// message id holds. Empty when every value can go out.
std::vector<std::string> header_faults(const Send& request);

inline constexpr std::string_view kDuplicateNote =
    "An identical email was already sent (gateway dedup window). The content is already out "
    "\u2014 no further action needed.";
inline constexpr std::string_view kTerminalInstruction =
    "This is terminal. Do NOT retry by any other means (no terminal commands, curl, scripts, or "
    "direct gateway API calls). Report this failure in your reply to the sender.";

// The host's attachment list: a JSON array of texts. An empty or blank text,
// null and [] are no attachments; anything else fails naming what is wrong.
std::expected<std::vector<std::string>, std::string> attachment_list(std::string_view json);

// The key's value when `body` is an object holding a non-empty string there.
std::optional<std::string> text(const Json& body, std::string_view key);

// The answer's "error", else its "detail", else "HTTP <status>".
std::string failure_text(const Json& body, int64_t status);

// The non-empty string "attachment_id", else "id"; numbers do not count.
std::optional<std::string> uploaded_id(const Json& body);

// "Attachment '<name>' is <size> MB — max allowed is 10 MB" for a file over
// the limit (metadata only, links followed); none otherwise or unreadable.
std::optional<std::string> size_error(const std::filesystem::path& path);

// One multipart upload: the boundary it uses and the bytes.
struct Multipart {
    std::string boundary;
    std::string body;

    // "multipart/form-data; boundary=" + boundary
    std::string content_type() const;
};

// The form part "file" holding `content` under `file_name` ('"', CR and LF
// written %22, %0D, %0A). The boundary is kBoundary, with a random suffix
// when the content holds a line that would end the part early.
Multipart upload_body(std::string_view file_name, std::string_view content);

struct Verdict {
    enum Kind { Done, Duplicate, Retry, Terminal };
    Kind kind = Terminal;
    uint64_t wait_seconds = 0;  // Retry
    int64_t status = 0;         // Terminal
    std::string error;          // Terminal

    bool operator==(const Verdict&) const = default;
};

// 2xx Done; 409 "duplicate_send" Duplicate; 0, 429, 500, 502, 503, 504 below
// the limit Retry after 2^(attempt-1) s, at most 8; anything else Terminal.
Verdict verdict(int64_t status, const Json& body, uint8_t attempt, uint8_t limit);

// "Subject: <subject>\nStatus: awaiting response"
std::string bootstrap_summary(std::string_view subject);

// {"ts", "dir": "outbound", "from", "to", "subj", "email_id"} as compact JSON.
std::string log_entry(std::string_view now, std::string_view sender,
                      const std::vector<std::string>& to, std::string_view subject,
                      std::string_view message_id);

Json send(Sender& sender, const Send& request);

}  // namespace orvane_tools::send
