#pragma once
// The pure side of the contact-profile lookup: which addresses to ask the
// gateway for, the request path, the reading of its answer and the members
// written into the payload. Never fails and makes no request itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace orvane_preprocess::contacts {

using orvane_base::Json;

// Profiles of one answer. Keys are the answer's member names unchanged and
// ordered by their bytes; every profile has a non-blank trimmed form and is
// stored untrimmed.
struct Contacts {
    std::optional<std::string> my_profile;
    std::map<std::string, std::string> sender_profile;
    std::map<std::string, std::string> recipients_profile;

    bool is_empty() const;
};

// Trimmed; the text between the first "<" and the last ">" (trimmed) when the
// "<" comes first; case kept.
std::string bare_address(std::string_view text);

// The payload's "from", then "to" and "cc" (strings split at ",", arrays'
// string elements), each trimmed, lower-cased and made bare; empty and
// repeated entries dropped, first occurrence kept. Headers are not read.
std::vector<std::string> batch_addresses(const Json& payload);

// The addresses joined by ",", percent-encoded byte by byte; letters, digits
// and "-./@_~" stand for themselves.
std::string query(const std::vector<std::string>& addresses);

// "/api/v1/contacts?addresses=" + query; none for an empty list (no request).
std::optional<std::string> path(const std::vector<std::string>& addresses);

// A non-blank string, or an object's non-blank string "profile"; untrimmed.
std::optional<std::string> profile_of(const Json& value);

// Member name -> profile for each member of an object that has a profile.
std::map<std::string, std::string> profile_map(const Json* value);

// None unless the status is exactly 200 and the answer yields some profile.
std::optional<Contacts> parse(uint16_t status, const Json& answer);

// Sets "my_profile", "sender_profile" and "recipients_profile" (each only
// when it has content) in an object payload; true when any was set.
bool inject(Json& payload, const Contacts& contacts);

}  // namespace orvane_preprocess::contacts
