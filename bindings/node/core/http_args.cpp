/*
 * Converts the texts around a generic HTTP call: the host's headers JSON into pairs before it, and
 * the finished reply into compact JSON after it.
 */
#include "core/http_args.hpp"

#include "base/json.hpp"
#include "base/quote.hpp"

namespace orvane_node {

std::expected<orvane_transport::http::Headers, std::string> header_pairs(std::string_view json) {
    auto value = orvane_base::parse_json_named(json, "headers");
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) return std::unexpected("headers must be a JSON object");
    orvane_transport::http::Headers pairs;
    for (const auto& [name, member] : value->items()) {
        // Headers are all or nothing: the first member that is not a string fails the whole
        // object, and the pairs gathered so far are dropped.
        if (!member.is_string())
            return std::unexpected("header " + orvane_base::quoted(name) + " is not a string");
        pairs.emplace_back(name, member.get<std::string>());
    }
    return pairs;
}

std::string reply_json(orvane_transport::http::Reply reply) {
    orvane_base::Json out = orvane_base::Json::object();
    out["status"] = reply.status;
    // A field named "status" would overwrite the value set above, so this relies on the fields not
    // bringing a different one.
    for (auto it = reply.fields.begin(); it != reply.fields.end(); ++it)
        out[it.key()] = std::move(*it);
    // An "error" field keeps its place and takes the reply's error text.
    if (reply.error) out["error"] = std::move(*reply.error);
    if (reply.body_text) out["body"] = std::move(*reply.body_text);
    return orvane_base::dump_compact(out);
}

}  // namespace orvane_node
