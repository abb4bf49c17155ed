#pragma once
// The gateway's pull stream: server-sent-event frames read incrementally from
// the bytes of an open stream, and the record of one delivery.
//
// Framing: a frame ends at a blank line, written "\n\n" or "\r\n\r\n" (or the
// two mixed); its text is the bytes before that blank line, as lossy UTF-8.
// A frame with a comment line (":...") and no data is a `Ping`; a frame whose
// event is exactly "mail" and whose data lines, joined by "\n", are a JSON
// object with a "batches" array is a `Mail`. Every other frame gives nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "transport/http.hpp"

namespace orvane_pull::link {

using orvane_base::Json;

struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
};

struct Mail {
    std::vector<Json> batches;  // the elements of the frame's "batches" array, in order
    friend bool operator==(const Mail&, const Mail&) = default;
};

using SseEvent = std::variant<Ping, Mail>;

// One frame may hold as many bytes as a poll answer's body (256 MiB), so a
// mail the service would take by poll comes by stream too: with a smaller
// cap the gateway would send the same frame again on every new stream, and
// in stream mode that mail and all queued behind it would never arrive. A
// gateway that sends more ends the stream rather than growing the buffer
// without limit.
inline constexpr std::size_t kMaxFrameBytes = orvane_transport::http::kMaxBodyBytes;

// What one `feed` gives: the events of the frames completed by the chunk, and,
// once a frame outgrew the limit, the failure that ends the stream.
struct SseFeed {
    std::vector<SseEvent> events;
    std::optional<std::string> failure;
};

class SseReader {
  public:
    SseReader() = default;
    // `max_frame_bytes` exists for tests; streams use the default.
    explicit SseReader(std::size_t max_frame_bytes) : max_frame_bytes_(max_frame_bytes) {}

    // Appends `chunk` and takes out every complete frame, in order. Bytes after
    // the last complete frame wait for the next call. A frame over the limit,
    // finished or not, sets `failure`: the events before it are still given,
    // and from then on every call gives no events and the same failure.
    SseFeed feed(std::string_view chunk);

    // The bytes received but not yet part of a complete frame.
    std::string_view buffered() const { return buf_; }

  private:
    std::string buf_;
    std::size_t scan_from_ = 0;  // no blank line of buf_ starts before this offset
    std::size_t max_frame_bytes_ = kMaxFrameBytes;
    std::optional<std::string> failure_;
};

// The event of one frame, given without its ending blank line. The frame is
// read as UTF-8 with each ill-formed sequence replaced by U+FFFD.
std::optional<SseEvent> parse_frame(std::string_view frame);

// The offset of the first occurrence of `needle` in `haystack`.
std::optional<std::size_t> find(std::string_view haystack, std::string_view needle);

// One delivery of one mail to one mailbox.
struct RawDelivery {
    std::uint64_t id = 0;  // the gateway's handle for acknowledging it
    std::string email;     // the recipient mailbox
    Json headers;
    Json body;  // the batch's mail, the same for every delivery of a batch

    std::uint64_t handle() const { return id; }

    // An object with "id" (an integer in 0..2^64-1), "email" (a string),
    // "headers" and "body" (any values), other keys ignored; or the array
    // [id, email, headers, body]. Anything else is not a delivery.
    static std::optional<RawDelivery> from_json(const Json& value);
    // As `from_json`, and a key of the outer object given twice is not a
    // delivery either (only text can show a repeated key).
    static std::optional<RawDelivery> from_json_text(std::string_view text);

    friend bool operator==(const RawDelivery&, const RawDelivery&) = default;
};

}  // namespace orvane_pull::link
