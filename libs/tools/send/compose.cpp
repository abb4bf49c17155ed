#include "tools/send/compose.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/digest.hpp"
#include "base/text.hpp"
#include "ident/message_id.hpp"

namespace orvane_tools::send {

using orvane_base::trim;

namespace {

// Splits at every "," and appends the trimmed, non-empty pieces.
void append_split(std::string_view text, std::vector<std::string>& out) {
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view piece =
            trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) return;
        start = comma + 1;
    }
}

void append_trimmed(std::string_view text, std::vector<std::string>& out) {
    const std::string_view piece = trim(text);
    if (!piece.empty()) out.emplace_back(piece);
}

// `bytes` little-endian bytes of `value`, zeros past its eight.
void append_le(std::string& out, uint64_t value, size_t bytes) {
    // 0x0102 in four bytes becomes 02 01 00 00. The test on i matters because shifting a 64-bit
    // value by 64 or more is undefined.
    for (size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0));
}

uint64_t random_word() {
    const std::string bytes = orvane_base::random_bytes(8);
    uint64_t out = 0;
    // The cast to an unsigned byte prevents sign extension, which would overwrite the bytes
    // already gathered with ones.
    for (const char b : bytes)
        out = (out << 8) | static_cast<uint8_t>(b);
    return out;
}

}  // namespace

std::string string_of(const Json& value) {
    // A text is used without quotes; other values take their JSON form, so the number 5 becomes
    // "5".
    if (value.is_string()) return value.get<std::string>();
    return orvane_base::dump_compact(value);
}

std::vector<std::string> address_list(const Json& to) {
    std::vector<std::string> out;
    if (to.is_array()) {
        for (const Json& element : to)
            append_split(string_of(element), out);
    } else {
        append_split(string_of(to), out);
    }
    return out;
}

std::string wire_to(const Json& to) {
    std::string out;
    for (const std::string& address : address_list(to)) {
        if (!out.empty()) out.push_back(',');
        out += address;
    }
    return out;
}

std::optional<std::vector<std::string>> cc_list(const Json& cc) {
    std::vector<std::string> out;
    // Returning nothing instead of an empty list lets to_payload leave "cc" out. That covers null,
    // blank texts and an array of blanks alike. A single text is split at commas, but array
    // elements are only trimmed.
    if (cc.is_null()) return std::nullopt;
    if (cc.is_string()) {
        append_split(cc.get_ref<const std::string&>(), out);
    } else if (cc.is_array()) {
        for (const Json& element : cc)
            append_trimmed(string_of(element), out);
    } else {
        append_trimmed(string_of(cc), out);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string sender_of(std::string_view base_email, const std::optional<std::string>& stored_persona,
                      const std::optional<std::string>& current_persona, bool persona_approved) {
    // A reply goes out from the address that received the mail it answers.
    if (stored_persona && stored_persona->find('@') != std::string::npos) return *stored_persona;
    const size_t at = base_email.find('@');
    if (current_persona && persona_approved && at != std::string_view::npos) {
        std::string out(base_email.substr(0, at));
        out += '.';
        out += *current_persona;
        out += base_email.substr(at);
        return out;
    }
    return std::string(base_email);
}

bool is_header_safe(std::string_view message_id) {
    for (const char ch : message_id) {
        // The cast keeps UTF-8 bytes from looking like controls where char is signed.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::optional<std::string_view> line_break_in(std::string_view text) {
    for (const char ch : text) {
        if (ch == '\r') return "a carriage return (CR)";
        if (ch == '\n') return "a line feed (LF)";
        if (ch == '\0') return "a NUL byte";
    }
    return std::nullopt;
}

Threading threading(const std::optional<std::string>& reply_to, std::string_view subject,
                    const std::vector<std::string>& stored_references) {
    const std::string_view parent = reply_to ? trim(*reply_to) : std::string_view();
    // Without a parent there is no thread: the stored references are ignored too.
    if (parent.empty()) return {};
    // An id with a line break would inject headers of its own: it is left out.
    const bool parent_safe = is_header_safe(parent);
    Threading out;
    // Only the raw subject's first three bytes count: " Fw:" is no forward.
    const bool forward = orvane_base::ascii_lower(subject.substr(0, 3)) == "fw:";
    // A forward gets no In-Reply-To but still gets References.
    if (parent_safe && !forward) out.in_reply_to = std::string(parent);

    // The views point into the caller's strings, which outlive this call; the result receives
    // copies.
    std::vector<std::string_view> list;
    auto add = [&list](std::string_view id) {
        id = trim(id);
        if (id.empty() || !is_header_safe(id)) return;
        // The first occurrence wins. Stored "<a@x>", "<b@x>" with parent "<b@x>" gives "<a@x>
        // <b@x>"; a parent not yet listed goes last, after its ancestors.
        for (std::string_view seen : list)
            if (seen == id) return;
        list.push_back(id);
    };
    for (const std::string& stored : stored_references)
        add(stored);
    if (parent_safe) add(parent);
    if (list.empty()) return out;
    std::string joined;
    for (std::string_view id : list) {
        if (!joined.empty()) joined.push_back(' ');
        joined += id;
    }
    out.references = std::move(joined);
    return out;
}

std::string new_message_id(std::string_view domain) {
    std::string digits;
    // Each pass adds 16 hex digits, so two passes fill the 32. Both read the clock and ask for a
    // key again.
    while (digits.size() < 32) {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        std::string message;
        // The time as a 128-bit number; a signed 64-bit count of nanoseconds
        // holds it until 2262, so the upper half is zero.
        append_le(message, nanos > 0 ? static_cast<uint64_t>(nanos) : 0, 16);
        append_le(message, static_cast<uint32_t>(::getpid()), 4);
        // Without SipHash in the crypto library, random bytes serve: the id
        // must above all be fresh.
        const auto keyed = orvane_base::siphash(orvane_base::random_sip_key(), message);
        const uint64_t hash = keyed ? *keyed : random_word();
        char part[17];
        // Zero padding keeps the width fixed: a hash of 0xab still gives 16 digits. The buffer has
        // one more place for the terminating zero.
        std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(hash));
        digits += part;
    }
    digits.resize(32);
    return orvane_ident::message_id::generated(digits, domain);
}

Json Envelope::to_payload() const {
    Json payload = Json::object();
    payload["to"] = wire_to(to);
    payload["markdown"] = std::string(body);
    // Empty optional fields are left out of the payload instead of being sent as empty texts; to,
    // markdown and headers are present in each payload.
    if (!sender.empty()) payload["sender"] = std::string(sender);
    if (!subject.empty()) payload["subject"] = std::string(subject);
    if (auto copies = cc_list(cc)) payload["cc"] = std::move(*copies);
    if (!attachments.empty()) {
        Json list = Json::array();
        for (const std::string& id : attachments)
            list.push_back(Json::object({{"id", id}}));
        payload["attachments"] = std::move(list);
    }
    Json headers = Json::object();
    // Message-ID is set unconditionally, so headers is never an empty object.
    headers["Message-ID"] = std::string(message_id);
    if (in_reply_to) headers["In-Reply-To"] = *in_reply_to;
    if (references) headers["References"] = *references;
    if (!agent_header.empty()) headers["X-ORVane-Agent"] = std::string(agent_header);
    payload["headers"] = std::move(headers);
    return payload;
}

}  // namespace orvane_tools::send
