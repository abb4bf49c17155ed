#include "pull/link/sse.hpp"

#include <cstring>

#include "base/text.hpp"

namespace orvane_pull::link {

namespace {

using orvane_base::DuplicateKeys;
using orvane_base::Unheld;

std::string frame_too_large(std::size_t limit) {
    return "event stream frame exceeds the limit of " + std::to_string(limit) + " bytes";
}

// The event name is trimmed at both ends, a data value only at its start: a
// trailing blank may belong to the data.
std::string_view without_leading_space(std::string_view s) {
    const std::string_view trimmed = orvane_base::trim(s);
    if (trimmed.empty()) return {};
    return s.substr(static_cast<std::size_t>(trimmed.data() - s.data()));
}

std::optional<std::uint64_t> delivery_id(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Values built in code hold small ids as signed integers.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<RawDelivery> delivery_of(const Json* id, const Json* email, const Json* headers,
                                       const Json* body) {
    if (!id || !email || !headers || !body) return std::nullopt;
    const auto handle = delivery_id(*id);
    if (!handle || !email->is_string()) return std::nullopt;
    return RawDelivery{*handle, email->get<std::string>(), *headers, *body};
}

}  // namespace

SseFeed SseReader::feed(std::string_view chunk) {
    SseFeed out;
    if (failure_) {
        out.failure = failure_;
        return out;
    }
    buf_.append(chunk);
    const std::size_t size = buf_.size();
    std::size_t frame_start = 0;
    // Resume where the last call stopped looking, so a frame that trickles in
    // byte by byte is scanned once, not once per byte.
    std::size_t pos = scan_from_;
    while (pos < size) {
        const void* lf = std::memchr(buf_.data() + pos, '\n', size - pos);
        if (!lf) {
            pos = size;
            break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.data());
        // A blank line is a line feed followed by a line feed, or by a
        // carriage return and a line feed: servers may end lines either way.
        std::size_t frame_end = 0;
        if (at + 1 >= size) {
            pos = at;
            break;
        }
        if (buf_[at + 1] == '\n') {
            frame_end = at + 2;
        } else if (buf_[at + 1] == '\r') {
            if (at + 2 >= size) {
                pos = at;
                break;
            }
            if (buf_[at + 2] != '\n') {
                pos = at + 1;
                continue;
            }
            frame_end = at + 3;
        } else {
            pos = at + 1;
            continue;
        }
        const std::string_view bytes(buf_.data() + frame_start, at - frame_start);
        if (bytes.size() > max_frame_bytes_) {
            pos = size;
            failure_ = frame_too_large(max_frame_bytes_);
            break;
        }
        if (auto event = parse_frame(bytes)) out.events.push_back(std::move(*event));
        frame_start = frame_end;
        pos = frame_end;
    }
    // `pos` is where the unfinished frame's text ends at the earliest, a line
    // feed that may begin its blank line excluded.
    if (!failure_ && pos - frame_start > max_frame_bytes_)
        failure_ = frame_too_large(max_frame_bytes_);
    if (failure_) {
        buf_ = std::string();
        scan_from_ = 0;
        out.failure = failure_;
        return out;
    }
    buf_.erase(0, frame_start);
    scan_from_ = pos - frame_start;
    // One huge frame should not pin its memory for the rest of the stream.
    if (buf_.empty() && buf_.capacity() > (std::size_t{1} << 20)) buf_.shrink_to_fit();
    return out;
}

std::optional<SseEvent> parse_frame(std::string_view frame) {
    bool comment = false;
    std::string_view event_name;
    std::size_t data_lines = 0;
    std::string_view first_data;
    std::string joined;  // filled only when a frame has several data lines
    while (true) {
        const std::size_t lf = frame.find('\n');
        std::string_view line = frame.substr(0, lf);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with(':')) {
            comment = true;
        } else if (line.starts_with("event:")) {
            event_name = orvane_base::trim(line.substr(6));
        } else if (line.starts_with("data:")) {
            const std::string_view data = without_leading_space(line.substr(5));
            if (data_lines == 0) {
                first_data = data;
            } else {
                if (data_lines == 1) joined.assign(first_data);
                joined += '\n';
                joined += data;
            }
            ++data_lines;
        }
        // Other fields (id, retry), names in another case and lines without a
        // colon are ignored.
        if (lf == std::string_view::npos) break;
        frame.remove_prefix(lf + 1);
    }
    if (data_lines == 0) {
        if (comment) return Ping{};
        return std::nullopt;
    }
    // Ill-formed bytes would read as U+FFFD, which is neither white space nor
    // part of "mail", so the raw name decides as the decoded one would.
    if (event_name != "mail") return std::nullopt;
    const std::string_view data = data_lines == 1 ? first_data : std::string_view(joined);
    // A value of one mail that the reader cannot hold reads as null, so that
    // it does not cost the frame's other mails their delivery.
    auto parsed = orvane_base::parse_json(data, DuplicateKeys::keep_last, Unheld::as_null);
    // The JSON reader accepts only well-formed UTF-8, so a text it reads needs
    // no repair; the costly decoding is paid only by data that has bad bytes.
    if (!parsed && !orvane_base::is_valid_utf8(data)) {
        parsed = orvane_base::parse_json(orvane_base::lossy_utf8(data), DuplicateKeys::keep_last,
                                         Unheld::as_null);
    }
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto batches = parsed->find("batches");
    if (batches == parsed->end() || !batches->is_array()) return std::nullopt;
    return Mail{std::move(batches->get_ref<Json::array_t&>())};
}

std::optional<std::size_t> find(std::string_view haystack, std::string_view needle) {
    const std::size_t at = haystack.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::optional<RawDelivery> RawDelivery::from_json(const Json& value) {
    if (value.is_object()) {
        return delivery_of(orvane_base::member(value, "id"), orvane_base::member(value, "email"),
                           orvane_base::member(value, "headers"),
                           orvane_base::member(value, "body"));
    }
    if (value.is_array() && value.size() == 4) {
        return delivery_of(&value[0], &value[1], &value[2], &value[3]);
    }
    return std::nullopt;
}

std::optional<RawDelivery> RawDelivery::from_json_text(std::string_view text) {
    // Only the delivery's own four keys must be unique; the headers and the
    // body are taken as any JSON value, whose repeated keys keep the last.
    const auto parsed = orvane_base::parse_json(text, DuplicateKeys::refuse_outermost);
    if (!parsed) return std::nullopt;
    return from_json(*parsed);
}

}  // namespace orvane_pull::link
