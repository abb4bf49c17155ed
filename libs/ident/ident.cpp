/*
 * Turns addresses, anchors, mail references and agent homes into stable ids. Inputs are trimmed
 * before they are hashed, so stray blanks do not change an id. The anchor header is gathered pair
 * by pair in a builder, which remembers the addresses already written. Thread roots come from a
 * search through payload and headers, in which first_ref reduces whatever JSON it meets to one
 * reference.
 */
#include "ident/ident.hpp"

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/text.hpp"
#include "ident/message_id.hpp"

namespace orvane_ident {

using orvane_base::trim;

namespace {

// The parts are joined with nothing between them, so "ab", "c" and "a", "bc" hash alike; callers
// pass their own separators.
std::string sha256_hex_of_parts(std::initializer_list<std::string_view> parts) {
    std::string bytes;
    for (auto p : parts)
        bytes.append(p);
    return sha256_hex(bytes);
}

}  // namespace

std::string_view display(AsidError error) {
    switch (error) {
        case AsidError::EmptyHome:
            return "agent system id: empty agent home";
        case AsidError::EmptyFingerprint:
            return "agent system id: empty hardware fingerprint";
    }
    // Reached only by a value outside the enumerators.
    return "agent system id: error";
}

std::string anchor_id(std::string_view email, std::string_view anchor) {
    const std::string e = orvane_base::to_lower(trim(email));
    const std::string_view a = trim(anchor);
    if (e.empty() || a.empty()) return {};
    // The NUL keeps the address and the anchor apart. Its length is given because a view made from
    // the bare literal would be empty.
    return sha256_hex_of_parts({e, std::string_view("\0", 1), a});
}

void AnchorHeaderBuilder::add(std::string_view email, std::string_view anchor) {
    std::string e = orvane_base::to_lower(trim(email));
    if (e.empty()) return;
    if (used_.contains(e)) return;
    // A blank anchor leaves the address unused, so a later pair still counts.
    std::string id = anchor_id(e, anchor);
    if (id.empty()) return;
    if (!value_.empty()) value_.push_back(',');
    value_ += e;
    value_.push_back(';');
    value_ += id;
    // The address is moved only now, after its text has gone into the value.
    used_.insert(std::move(e));
}

// Callable only on an expiring builder, because it moves the collected text out.
std::string AnchorHeaderBuilder::finish() && {
    return std::move(value_);
}

std::string first_ref(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return {};
        case Json::value_t::string: {
            const auto tokens = orvane_base::split_white_space(value.get_ref<const std::string&>());
            // A string of blanks has no tokens, and front() on an empty list would be undefined.
            if (tokens.empty()) return {};
            return message_id::bare(tokens.front());
        }
        case Json::value_t::array:
            // Nested arrays are followed through their first elements: [["<a@x>"]] gives "a@x",
            // while [null, "<a@x>"] gives an empty text.
            return value.empty() ? std::string() : first_ref(value.front());
        default:
            // Booleans, numbers and objects: their compact text never starts
            // or ends with a quote or white space, so it is the result as is.
            return orvane_base::dump_compact(value);
    }
}

std::optional<std::string> header_value(const Json& headers, std::string_view name) {
    if (!headers.is_object()) return std::nullopt;
    for (const auto& [key, value] : headers.items()) {
        // The first matching name ends the search, even when its reference is empty.
        if (orvane_base::ascii_iequals(key, name)) return first_ref(value);
    }
    return std::nullopt;
}

namespace {

// The payload member wins unless it yields an empty reference; then the header names are tried in
// the order given, each passed over when absent or empty.
std::string candidate(const Json& payload, std::string_view key, const Json& headers,
                      std::initializer_list<std::string_view> names) {
    if (const Json* value = orvane_base::member(payload, key)) {
        std::string ref = first_ref(*value);
        if (!ref.empty()) return ref;
    }
    for (auto name : names) {
        auto v = header_value(headers, name);
        if (v && !v->empty()) return *v;
    }
    return {};
}

}  // namespace

// Each kind of reference is looked for in both payload and headers before the next kind is tried,
// so a References header beats a message_id in the payload.
std::string thread_root(const Json& payload, const Json& headers) {
    std::string root = candidate(payload, "references", headers, {"references"});
    if (root.empty())
        root = candidate(payload, "in_reply_to", headers, {"in-reply-to", "in_reply_to"});
    if (root.empty())
        root = candidate(payload, "message_id", headers, {"message-id", "message_id"});
    return message_id::bare(root);
}

std::string chat_id_for(std::string_view root, std::string_view anchor) {
    const std::string_view r = trim(root);
    const std::string_view a = trim(anchor);
    std::string key(r);
    // The bar goes in whenever there is an anchor, even without a root: root "r" with anchor "a"
    // hashes "r|a", and the anchor alone hashes "|a".
    if (!a.empty()) {
        key.push_back('|');
        key.append(a);
    }
    if (key.empty()) return "orvane:000000000000";
    return "orvane:" + sha256_hex(key).substr(0, 12);
}

std::expected<std::string, AsidError> derive_agent_system_id(std::string_view agent_home,
                                                             std::string_view fingerprint) {
    const std::string_view h = trim(agent_home);
    if (h.empty()) return std::unexpected(AsidError::EmptyHome);
    const std::string_view f = trim(fingerprint);
    if (f.empty()) return std::unexpected(AsidError::EmptyFingerprint);
    // Resolving links first gives a home and a link to it the same id.
    const std::string p = realpath(h);
    const std::string_view nul("\0", 1);
    const std::string digest = sha256_hex_of_parts({"orvane-agent-system-v1", nul, p, nul, f});
    return "asid_" + digest.substr(0, 32);
}

namespace {

std::string lexical_path(std::string_view path) {
    std::vector<std::string_view> kept;
    size_t start = 0;
    // The bound is inclusive so that the empty segment after a final slash is visited too; the
    // step past it then ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view seg = path.substr(start, end - start);
        if (seg.empty() || seg == ".") {
            // dropped
        } else if (seg == "..") {
            // A ".." with nothing left to remove is dropped, so "/.." becomes "/" and "../x"
            // becomes "x".
            if (!kept.empty()) kept.pop_back();
        } else {
            kept.push_back(seg);
        }
        start = end + 1;
    }
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) joined.push_back('/');
        joined.append(kept[i]);
    }
    if (!path.empty() && path.front() == '/') return "/" + joined;
    return joined.empty() ? std::string(".") : joined;
}

}  // namespace

std::string realpath(std::string_view path) {
    const std::string text(path);
    // A NUL inside the text would silently shorten the path the system sees.
    if (!text.empty() && text.find('\0') == std::string::npos) {
        // With a null buffer the system call allocates its result, which must be released with
        // free. It returns null for a path it cannot resolve, and the text form below then takes
        // over.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr),
                                                             &std::free);
        if (resolved) return orvane_base::lossy_utf8(resolved.get());
    }
    return lexical_path(path);
}

}  // namespace orvane_ident
