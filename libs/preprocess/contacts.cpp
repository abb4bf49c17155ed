/*
 * Turns a mail payload into the target of one contact lookup and folds the reply back into the
 * payload. On the way out, batch_addresses gathers and normalises the addresses and path renders
 * them; on the way back, parse filters the JSON answer into a Contacts and inject copies its
 * non-empty parts. No state is kept between calls, and an empty optional from path or parse means
 * there is nothing to send or nothing to write.
 */
#include "preprocess/contacts.hpp"

#include <unordered_set>

#include "base/json.hpp"
#include "base/percent.hpp"
#include "base/text.hpp"
#include "preprocess/pieces.hpp"

namespace orvane_preprocess::contacts {

using orvane_base::text_member;
using orvane_base::trim;

namespace {

std::string batch_entry(std::string_view item) {
    return bare_address(orvane_base::to_lower(trim(item)));
}

Json profiles_object(const std::map<std::string, std::string>& map) {
    Json object = Json::object();
    for (const auto& [address, profile] : map)
        object[address] = profile;
    return object;
}

}  // namespace

bool Contacts::is_empty() const {
    return !my_profile && sender_profile.empty() && recipients_profile.empty();
}

std::string bare_address(std::string_view text) {
    const std::string_view t = trim(text);
    const size_t open = t.find('<');
    const size_t close = t.rfind('>');
    // With the brackets the wrong way round, as in "a>b<c", the unsigned length below would wrap,
    // so such text is returned whole. Only the outermost pair is removed: "<<a@b>>" gives "<a@b>".
    if (open != std::string_view::npos && close != std::string_view::npos && open < close)
        return std::string(trim(t.substr(open + 1, close - open - 1)));
    return std::string(t);
}

std::vector<std::string> batch_addresses(const Json& payload) {
    std::vector<std::string> all;
    if (const std::string_view from = text_member(payload, "from"); !from.empty())
        all.push_back(batch_entry(from));
    for (const char* key : {"to", "cc"}) {
        const Json* member = orvane_base::member(payload, key);
        if (!member) continue;
        if (member->is_string()) {
            for (std::string_view piece : split_at(member->get_ref<const std::string&>(), ','))
                all.push_back(batch_entry(piece));
        } else if (member->is_array()) {
            // Each string element is one entry and is not split at commas; elements of other types
            // are skipped.
            for (const Json& element : *member)
                if (element.is_string())
                    all.push_back(batch_entry(element.get_ref<const std::string&>()));
        }
    }
    // A set of the addresses taken, so that a mail with a huge list stays linear.
    std::vector<std::string> batch;
    std::unordered_set<std::string> taken;
    for (std::string& address : all) {
        if (address.empty() || !taken.insert(address).second) continue;
        batch.push_back(std::move(address));
    }
    return batch;
}

std::string query(const std::vector<std::string>& addresses) {
    std::string joined;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i) joined.push_back(',');
        joined += addresses[i];
    }
    // The joining commas are encoded too: the gateway splits after decoding.
    return orvane_base::percent_encode(joined, "-./@_~");
}

std::optional<std::string> path(const std::vector<std::string>& addresses) {
    if (addresses.empty()) return std::nullopt;
    return "/api/v1/contacts?addresses=" + query(addresses);
}

std::optional<std::string> profile_of(const Json& value) {
    // Borrows the text from value; it is copied only once it has passed the blank test.
    const std::string* text = value.is_string() ? &value.get_ref<const std::string&>()
                                                : orvane_base::string_member(value, "profile");
    if (!text || trim(*text).empty()) return std::nullopt;
    return *text;
}

std::map<std::string, std::string> profile_map(const Json* value) {
    std::map<std::string, std::string> map;
    if (!value || !value->is_object()) return map;
    // Entries without a usable profile are left out: {"a@x": "Boss", "b@x": {"profile": " "}}
    // keeps only "a@x".
    for (const auto& [address, entry] : value->items())
        if (auto profile = profile_of(entry)) map[address] = std::move(*profile);
    return map;
}

std::optional<Contacts> parse(uint16_t status, const Json& answer) {
    if (status != 200) return std::nullopt;
    Contacts c;
    if (const Json* mine = orvane_base::member(answer, "my_profile"))
        c.my_profile = profile_of(*mine);
    c.sender_profile = profile_map(orvane_base::member(answer, "sender_profile"));
    c.recipients_profile = profile_map(orvane_base::member(answer, "recipients_profile"));
    // A returned Contacts thus holds at least one profile, so inject reports true for it on an
    // object payload.
    if (c.is_empty()) return std::nullopt;
    return c;
}

bool inject(Json& payload, const Contacts& contacts) {
    // Without this test, operator[] would turn a null payload into an object and throw on other
    // non-objects.
    if (!payload.is_object()) return false;
    bool set = false;
    // A member already in the payload is overwritten when there is new content and left alone
    // otherwise.
    if (contacts.my_profile) {
        payload["my_profile"] = *contacts.my_profile;
        set = true;
    }
    if (!contacts.sender_profile.empty()) {
        payload["sender_profile"] = profiles_object(contacts.sender_profile);
        set = true;
    }
    if (!contacts.recipients_profile.empty()) {
        payload["recipients_profile"] = profiles_object(contacts.recipients_profile);
        set = true;
    }
    return set;
}

}  // namespace orvane_preprocess::contacts
