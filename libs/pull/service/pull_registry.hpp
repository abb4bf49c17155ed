#pragma once
// Several pull services, one per group key, configured from one JSON list and
// driven by key. Each `configure` reconciles the running groups with the list:
// new keys start a service, keys gone stop and release theirs at once, keys
// that stay keep their service unchanged (even when their configuration text
// changed). One thread; a call that blocks in one service holds them all.
//
// The group list: [{"key": text, "config": service configuration as JSON
// text}, ...]; keys trimmed, a repeated key keeps its last configuration.
// The report: {"started": [...], "stopped": [...], "kept": [...]} each sorted
// by bytes, and on failure the same with empty lists and "error" after them.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pull/service/hosted.hpp"

namespace orvane_pull::service {

// The (trimmed key, configuration text) pairs in list order. Failures, all Input:
// "groups is not valid JSON: ...", "groups must be a JSON array",
// "group <i> has no key", "group <quoted key> has no config string".
std::expected<std::vector<std::pair<std::string, std::string>>, PullError> parse_specs(
    std::string_view text);

std::string report(std::vector<std::string> started, std::vector<std::string> stopped,
                   std::vector<std::string> kept);
std::string error_report(std::string_view error);

class PullRegistry {
  public:
    // Never fails: a failure comes back as the error report, with every
    // running group left as it was.
    std::string configure(std::string_view groups_json);
    // The service's step; for a key not held
    // {"step":"stop","reason":"unknown-group","fatal":false}.
    std::string advance(const std::string& key);
    // The service's verdict failure, or Absent "unknown pull group <quoted key>".
    std::expected<void, PullError> feed(const std::string& key, std::string_view verdict_json);
    // The service's counters; all zero for a key not held.
    std::string stats(const std::string& key) const;
    // Stops and releases the key's service at once; nothing for a key not held.
    void stop(const std::string& key);
    // Sorted by bytes.
    std::vector<std::string> keys() const;

  private:
    struct Group {
        std::unique_ptr<HostedService> service;
        std::uint64_t generation = 0;
    };
    // Keys are looked up exactly, without trimming.
    std::map<std::string, Group, std::less<>> groups_;
    std::uint64_t next_generation_ = 1;
};

}  // namespace orvane_pull::service
