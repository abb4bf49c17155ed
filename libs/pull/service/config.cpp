/*
 * Builds a service's configuration from JSON text. config_from_json starts from the defaults and
 * lets small readers overwrite a field only when its key holds a usable value, so a wrong type is
 * passed over in silence and only unparsable text is an error. gateway then picks out the fields
 * that the request side needs.
 */
#include "pull/service/config.hpp"

#include <limits>

#include "base/json.hpp"

namespace orvane_pull::service {

using orvane_base::Json;

namespace {

void take_text(const Json& root, std::string_view key, std::string& field) {
    // An empty string is still a string and replaces the field, unlike in non_empty_text.
    if (const std::string* text = orvane_base::string_member(root, key)) field = *text;
}

// A whole number written without sign, fraction or exponent. A number with a
// fraction or exponent is read as floating point, so it never qualifies.
std::optional<uint64_t> whole_number(const Json& root, std::string_view key) {
    const Json* value = orvane_base::member(root, key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    // Covers a value held as a signed integer. The sign is tested before the cast, which would
    // turn -1 into 2^64-1.
    if (value->is_number_integer() && value->get<int64_t>() >= 0)
        return static_cast<uint64_t>(value->get<int64_t>());
    return std::nullopt;
}

void take_number(const Json& root, std::string_view key, uint64_t& field) {
    if (auto n = whole_number(root, key)) field = *n;
}

std::optional<std::string> non_empty_text(const Json& root, std::string_view key) {
    const std::string* text = orvane_base::string_member(root, key);
    // An empty text counts as absent, so "home": "" means no store rather than a store at an empty
    // path.
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

Mode mode_of(const Json& root) {
    const std::string* text = orvane_base::string_member(root, "mode");
    if (!text) return Mode::Auto;
    if (*text == "stream" || *text == "sse") return Mode::Stream;
    if (*text == "poll") return Mode::Poll;
    // An unknown mode is not an error; it falls back to the same choice as a missing one.
    return Mode::Auto;
}

HostContext host_of(const Json& host) {
    // Each key is read on its own, so one of the wrong type leaves its field as empty() set it and
    // does not spoil the rest.
    HostContext ctx = HostContext::empty();
    if (const Json* p = orvane_base::member(host, "personas_supported"); p && p->is_boolean())
        ctx.personas_supported = p->get<bool>();
    if (const std::string* toolset = orvane_base::string_member(host, "toolset"))
        ctx.toolset = *toolset;
    if (const Json* skills = orvane_base::member(host, "skills"); skills && skills->is_array()) {
        // Elements that are not strings are left out and the others keep their order: ["a", 1,
        // "b"] gives a and b.
        for (const Json& skill : *skills)
            if (skill.is_string()) ctx.skills.push_back(skill.get<std::string>());
    }
    if (const std::string* soul = orvane_base::string_member(host, "soul"))
        ctx.extra["soul"] = Json(*soul);
    return ctx;
}

}  // namespace

ServiceConfig ServiceConfig::make(std::string base_url, std::string api_key) {
    ServiceConfig config;
    config.base_url = std::move(base_url);
    config.api_key = std::move(api_key);
    return config;
}

orvane_gateway::Identity ServiceConfig::gateway() const {
    return orvane_gateway::Identity{.base_url = base_url,
                                    .api_key = api_key,
                                    .identity = identity,
                                    .anchor = anchor,
                                    .agent_system_id = agent_system_id,
                                    .home = home,
                                    .timeout_ms = timeout_ms};
}

std::expected<ServiceConfig, PullError> config_from_json(std::string_view text) {
    auto parsed = orvane_base::parse_json(text);
    if (!parsed) return std::unexpected(PullError::input(std::move(parsed.error())));
    ServiceConfig config;
    const Json& root = *parsed;
    if (!root.is_object()) return config;

    take_text(root, "base_url", config.base_url);
    take_text(root, "api_key", config.api_key);
    take_text(root, "identity", config.identity);
    take_text(root, "anchor", config.anchor);
    take_text(root, "agent_system_id", config.agent_system_id);
    take_text(root, "system_id", config.system_id);
    take_text(root, "system_name", config.system_name);
    // The range is tested before narrowing: 4,294,967,296 would become 0 in 32 bits, so it is
    // passed over and the limit stays 20.
    if (auto limit = whole_number(root, "limit");
        limit && *limit <= std::numeric_limits<uint32_t>::max())
        config.limit = static_cast<uint32_t>(*limit);
    take_number(root, "interval_ms", config.interval_ms);
    take_number(root, "timeout_ms", config.timeout_ms);
    take_number(root, "ping_timeout_ms", config.ping_timeout_ms);
    config.mode = mode_of(root);
    if (auto home = non_empty_text(root, "home")) config.home = std::filesystem::path(*home);
    config.month = non_empty_text(root, "month");
    // A host that is not an object leaves host_context as the default constructor made it; host_of
    // runs only for an object, even an empty one.
    if (const Json* host = orvane_base::member(root, "host"); host && host->is_object())
        config.host_context = host_of(*host);
    return config;
}

}  // namespace orvane_pull::service
