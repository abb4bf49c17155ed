/*
 * Keeps one hosted service per group key and reconciles that set with a JSON list. configure
 * parses the list, builds each new service aside, and only then stops the dropped ones and moves
 * the new ones into groups_. The calls made by key look it up in that map and hand over to its
 * service. Keys are trimmed while parsing but not on lookup, so callers must pass the trimmed
 * form.
 */
#include "pull/service/pull_registry.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"

namespace orvane_pull::service {

namespace {

using orvane_base::Json;

Json sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return Json(keys);
}

// Gives a failure the same three lists as a success, so a reader can take them without first
// looking for "error".
Json empty_report() {
    return Json{{"started", Json::array()}, {"stopped", Json::array()}, {"kept", Json::array()}};
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, PullError> parse_specs(
    std::string_view text) {
    const auto parsed = orvane_base::parse_json_named(text, "groups");
    if (!parsed) return std::unexpected(PullError::input(parsed.error()));
    if (!parsed->is_array())
        return std::unexpected(PullError::input("groups must be a JSON array"));
    std::vector<std::pair<std::string, std::string>> specs;
    // The first bad element fails the whole list. Indexes count from 0: if the second element's
    // key is only spaces, the message is "group 1 has no key".
    for (std::size_t i = 0; i < parsed->size(); ++i) {
        const Json& element = (*parsed)[i];
        const std::string key(orvane_base::trim(orvane_base::text_member(element, "key")));
        if (key.empty())
            return std::unexpected(PullError::input("group " + std::to_string(i) + " has no key"));
        // Only checked to be a string here; configure parses its content, and only for keys that
        // are not yet running.
        const std::string* config = orvane_base::string_member(element, "config");
        if (!config) {
            return std::unexpected(
                PullError::input("group " + orvane_base::quoted(key) + " has no config string"));
        }
        specs.emplace_back(key, *config);
    }
    return specs;
}

std::string report(std::vector<std::string> started, std::vector<std::string> stopped,
                   std::vector<std::string> kept) {
    return orvane_base::dump_compact(Json{{"started", sorted(std::move(started))},
                                          {"stopped", sorted(std::move(stopped))},
                                          {"kept", sorted(std::move(kept))}});
}

std::string error_report(std::string_view error) {
    Json out = empty_report();
    out["error"] = std::string(error);
    return orvane_base::dump_compact(out);
}

std::string PullRegistry::configure(std::string_view groups_json) {
    auto specs = parse_specs(groups_json);
    if (!specs) return error_report(specs.error().display());
    std::map<std::string, std::string> wanted;
    // Later entries overwrite earlier ones: a list of a, b, a leaves two groups, with a holding
    // the text of its last entry.
    for (auto& [key, config] : *specs)
        wanted[key] = std::move(config);

    // Everything new is prepared before anything running is touched, so a
    // failure leaves the running groups exactly as they were.
    std::vector<std::pair<std::string, Group>> prepared;
    for (const auto& [key, text] : wanted) {
        // A running key is skipped before its text is parsed, so nothing in that text can fail the
        // call.
        if (groups_.contains(key)) continue;
        auto config = config_from_json(text);
        // Returning also destroys the services prepared so far in this call; none of them has
        // entered groups_.
        if (!config) return error_report("group " + key + ": " + config.error().display());
        const std::uint64_t generation = next_generation_;
        bump(next_generation_);
        prepared.emplace_back(key, Group{over_gateway(std::move(*config)), generation});
    }

    // With a and b running and a list of b and c, this ends with c started, a stopped and b kept.
    std::vector<std::string> stopped, kept, started;
    // The loop header does not advance the iterator, because erase already returns the next one.
    for (auto it = groups_.begin(); it != groups_.end();) {
        if (wanted.contains(it->first)) {
            kept.push_back(it->first);
            ++it;
            continue;
        }
        it->second.service->stop();
        // The key is copied before the erase, which destroys it along with the service.
        stopped.push_back(it->first);
        it = groups_.erase(it);  // released here: its stream closes now
    }
    for (auto& [key, group] : prepared) {
        // Copied first, since the next line moves the key away. The emplace cannot meet an
        // existing key: prepared holds distinct keys that were not in groups_.
        started.push_back(key);
        groups_.emplace(std::move(key), std::move(group));
    }
    return report(std::move(started), std::move(stopped), std::move(kept));
}

std::string PullRegistry::advance(const std::string& key) {
    const auto it = groups_.find(key);
    if (it == groups_.end()) {
        return step_json(step::Stop{"unknown-group", false});
    }
    return it->second.service->advance_json();
}

std::expected<void, PullError> PullRegistry::feed(const std::string& key,
                                                  std::string_view verdict_json) {
    const auto it = groups_.find(key);
    if (it == groups_.end()) {
        return std::unexpected(PullError::absent("unknown pull group " + orvane_base::quoted(key)));
    }
    return it->second.service->feed_json(verdict_json);
}

std::string PullRegistry::stats(const std::string& key) const {
    const auto it = groups_.find(key);
    if (it == groups_.end()) return stats_json(ServiceStats{});
    return it->second.service->stats_json();
}

void PullRegistry::stop(const std::string& key) {
    const auto it = groups_.find(key);
    if (it == groups_.end()) return;
    // Stopped before the erase destroys the service, as in configure. The key then counts as new,
    // so a later configure that lists it starts a fresh service.
    it->second.service->stop();
    groups_.erase(it);
}

std::vector<std::string> PullRegistry::keys() const {
    std::vector<std::string> out;
    out.reserve(groups_.size());
    // The map already iterates in byte order, so no sort is needed.
    for (const auto& [key, group] : groups_)
        out.push_back(key);
    return out;
}

}  // namespace orvane_pull::service
