#pragma once
// Stable identifiers of the system, derived from SHA-256: anchor ids and the
// anchor header, thread roots, chat ids and agent-system ids. Pure functions;
// only `realpath` asks the file system anything.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/json.hpp"

namespace orvane_ident {

using orvane_base::hex;
using orvane_base::Json;
using orvane_base::sha256_hex;

enum class AsidError { EmptyHome, EmptyFingerprint };

// "agent system id: empty agent home" / "... empty hardware fingerprint".
std::string_view display(AsidError error);

// 64 hex digits of SHA-256(lower(trim(email)) 0x00 trim(anchor)); empty when
// either trimmed text is empty.
std::string anchor_id(std::string_view email, std::string_view anchor);

// Collects the entries of the anchor header value: "email;id" per first pair
// of each address with a non-blank anchor, joined by ",".
class AnchorHeaderBuilder {
  public:
    void add(std::string_view email, std::string_view anchor);
    std::string finish() &&;

  private:
    std::string value_;
    // Ordered, so that each pair costs a logarithmic look-up: the host may
    // pass as many bindings as it likes.
    std::set<std::string, std::less<>> used_;
};

// The "X-Orvane-Anchor" value for an ordered sequence of (email, anchor)
// pairs of any text type; empty when no pair qualifies.
template <class Pairs>
std::string anchor_header(const Pairs& pairs) {
    AnchorHeaderBuilder builder;
    for (const auto& [email, anchor] : pairs)
        builder.add(email, anchor);
    return std::move(builder).finish();
}

// First reference in a header value: the first token of a string without
// angle brackets, the first element of an array, the bare JSON text of other
// scalars and objects, empty for null.
std::string first_ref(const Json& value);

// first_ref of the first member of `headers` whose name equals `name`
// ignoring ASCII case; none when there is no such member or no object.
std::optional<std::string> header_value(const Json& headers, std::string_view name);

// The thread root id: first of references, in-reply-to and message id, looked
// up in the payload, then in the headers; bare, possibly empty.
std::string thread_root(const Json& payload, const Json& headers);

// "orvane:" + 12 hex digits of SHA-256 of trim(root) or trim(root)|trim(anchor).
std::string chat_id_for(std::string_view root, std::string_view anchor);

// "asid_" + 32 hex digits over the label, the canonical home and the trimmed
// fingerprint. Fails with EmptyHome first, then EmptyFingerprint.
std::expected<std::string, AsidError> derive_agent_system_id(std::string_view agent_home,
                                                             std::string_view fingerprint);

// The canonical path with links resolved when it exists; otherwise the path
// normalised as text (empty and "." segments dropped, ".." applied). Never
// fails; a relative path stays relative.
std::string realpath(std::string_view path);

}  // namespace orvane_ident
