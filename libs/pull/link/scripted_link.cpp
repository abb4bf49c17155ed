#include "pull/link/scripted_link.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"

namespace orvane_pull::link {

namespace {

using orvane_base::Json;

// Finds the delivery records of a script text that give one of their own keys
// twice, which the parsed value cannot show (it keeps the last). A SAX walk
// that builds nothing: the DOM parser's callback form costs time quadratic in
// the length of an array of objects.
class RepeatedDeliveryKeys {
  public:
    // Where a record sits in the parsed value: element `delivery` of the deliveries of element
    // `entry` of `list`, both counted from 0.
    struct Place {
        std::string list;  // "frames" or "polls"
        std::size_t entry = 0;
        std::size_t delivery = 0;
    };
    std::vector<Place> found;

    // Returning true tells the parser to go on. Scalars matter only because they take up a place
    // in an array, which the indexes must count.
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
    bool string(Json::string_t&) { return value(); }
    bool binary(Json::binary_t&) { return value(); }
    bool start_object(std::size_t) {
        // Must come before the push: afterwards the innermost level would be this object itself,
        // and the enclosing array would miss an element.
        value();
        open_.emplace_back().object = true;
        return true;
    }
    bool key(Json::string_t& key) {
        Open& top = open_.back();
        top.key = key;
        // Keys are collected at record level only, so a repeat inside the headers or the body does
        // not count against the record.
        if (at_delivery(open_.size() - 1)) {
            for (const auto& k : top.keys)
                top.repeated = top.repeated || k == key;
            top.keys.push_back(key);
        }
        return true;
    }
    bool end_object() {
        const std::size_t depth = open_.size() - 1;
        if (open_.back().repeated && at_delivery(depth)) {
            // The counts already include the element being closed, hence the 1 taken off: the
            // third record of the second frame has counts 3 and 2 and gives delivery 2, entry 1.
            found.push_back({open_[0].key, open_[1].count - 1, open_[3].count - 1});
        }
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        value();
        open_.emplace_back();
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    struct Open {
        bool object = false;
        std::string key;                // of an object: the key whose value is being read
        std::size_t count = 0;          // of an array: the elements begun so far
        std::vector<std::string> keys;  // of a delivery record: its keys so far
        bool repeated = false;
    };
    // Counts one more element of an enclosing array.
    bool value() {
        // With nothing open the value is the root, which belongs to no array.
        if (!open_.empty() && !open_.back().object) ++open_.back().count;
        return true;
    }
    // root{"frames"|"polls"} / [ entry / {"deliveries"} / [ record / {this}
    bool at_delivery(std::size_t depth) const {
        // The depth is tested first because it guards the indexes 0 to 4 against a shallower
        // stack.
        return depth == 4 && open_[0].object &&
               (open_[0].key == "frames" || open_[0].key == "polls") && !open_[1].object &&
               open_[2].object && open_[2].key == "deliveries" && !open_[3].object &&
               open_[4].object;
    }
    std::vector<Open> open_;
};

Json read_script(std::string_view text) {
    // A value of one delivery that the reader cannot hold reads as null, as
    // in the gateway's frames, so that the script's other entries stand.
    constexpr auto kUnheld = orvane_base::Unheld::as_null;
    auto doc = orvane_base::parse_json(text, orvane_base::DuplicateKeys::keep_last, kUnheld);
    if (!doc) return nullptr;
    RepeatedDeliveryKeys walk;
    std::string copy;
    const std::string_view read = orvane_base::json_text_as_read(text, copy, kUnheld);
    Json::sax_parse(read.begin(), read.end(), &walk);
    // A null record does not read as a delivery, so it is skipped like any other.
    for (const auto& at : walk.found)
        (*doc)[at.list][at.entry]["deliveries"][at.delivery] = nullptr;
    return std::move(*doc);
}

const Json* array_member(const Json& script, std::string_view key) {
    const Json* m = orvane_base::member(script, key);
    return m && m->is_array() ? m : nullptr;
}

// Unreadable records are dropped one by one, so a mail entry can end up with an empty list and is
// still a mail.
std::vector<RawDelivery> deliveries_of(const Json& entry) {
    std::vector<RawDelivery> out;
    const Json* list = orvane_base::member(entry, "deliveries");
    if (!list || !list->is_array()) return out;
    for (const auto& element : *list) {
        if (auto d = RawDelivery::from_json(element)) out.push_back(std::move(*d));
    }
    return out;
}

ProbeAnswer probe_of(const Json& entry) {
    // The type test must precede `get_ref`, which throws on a value that is not a string.
    if (entry.is_string() && entry.get_ref<const std::string&>() == "stream") {
        return probe::Stream{"text/event-stream"};
    }
    return probe::Refused{"scripted"};
}

StreamAnswer open_of(const Json& entry) {
    if (entry.is_string() && entry.get_ref<const std::string&>() == "opened") {
        return stream::Opened{};
    }
    return stream::Refused{"scripted"};
}

Frame frame_of(const Json& entry) {
    const std::string_view kind = orvane_base::text_member(entry, "kind");
    if (kind == "mail") return frame::Mail{deliveries_of(entry)};
    if (kind == "closed") return frame::Closed{"scripted"};
    if (kind == "timeout") return frame::PingTimeout{};
    return frame::Ping{};
}

PollAnswer poll_of(const Json& entry) {
    const std::string_view kind = orvane_base::text_member(entry, "kind");
    if (kind == "mail") return poll::Mail{deliveries_of(entry)};
    if (kind == "failed") {
        const std::string* reason = orvane_base::string_member(entry, "reason");
        const Json* auth = orvane_base::member(entry, "auth");
        // Only a JSON true sets `auth`; a number or the text "true" leaves it false.
        return poll::Failed{reason ? *reason : "scripted",
                            auth && auth->is_boolean() && auth->get<bool>()};
    }
    return poll::Empty{};
}

// Takes no lock: `from_json` calls it while no other thread can reach the link. A missing key
// leaves the queue empty.
template <class T, class Read>
void fill(std::deque<T>& queue, const Json& script, std::string_view key, Read read) {
    if (const Json* list = array_member(script, key)) {
        for (const auto& entry : *list)
            queue.push_back(read(entry));
    }
}

// The first answer of a queue, taken out, or none when it is used up.
template <class T, class Q>
std::optional<T> take(Q& queue) {
    // Looking and removing happen under one lock, so two callers never get the same answer. `Q` is
    // deduced because the locked type is private to the link and cannot be named here.
    std::lock_guard lock(queue.mutex);
    if (queue.items.empty()) return std::nullopt;
    T first = std::move(queue.items.front());
    queue.items.pop_front();
    return first;
}

}  // namespace

ScriptedLink ScriptedLink::from_json(std::string_view script) {
    const Json doc = read_script(script);
    ScriptedLink link;
    fill(link.state_->probes.items, doc, "probes", probe_of);
    fill(link.state_->opens.items, doc, "opens", open_of);
    fill(link.state_->frames.items, doc, "frames", frame_of);
    fill(link.state_->polls.items, doc, "polls", poll_of);
    return link;
}

std::expected<void, PullError> ScriptedLink::send(std::string_view reply_to,
                                                  std::string_view subject,
                                                  std::string_view body) const {
    std::lock_guard lock(state_->sends.mutex);
    // The views are only borrowed for the call, so the record keeps strings of its own.
    state_->sends.items.push_back({std::string(reply_to), std::string(subject), std::string(body)});
    return {};
}

ProbeAnswer ScriptedLink::probe() const {
    return take<ProbeAnswer>(state_->probes)
        .value_or(probe::Refused{std::string(kScriptExhausted)});
}

StreamAnswer ScriptedLink::open_stream() const {
    return take<StreamAnswer>(state_->opens)
        .value_or(stream::Refused{std::string(kScriptExhausted)});
}

Frame ScriptedLink::next_frame() const {
    return take<Frame>(state_->frames).value_or(frame::Closed{std::string(kScriptExhausted)});
}

PollAnswer ScriptedLink::poll(std::uint32_t) const {
    return take<PollAnswer>(state_->polls).value_or(poll::Empty{});
}

std::expected<std::uint64_t, PullError> ScriptedLink::ack(
    std::span<const std::uint64_t> ids) const {
    std::lock_guard lock(state_->acked.mutex);
    // Each call adds one entry, even for no ids, so batches stay apart: acks of 1, 2 and then 3
    // read back as two lists.
    state_->acked.items.emplace_back(ids.begin(), ids.end());
    return ids.size();
}

std::vector<std::vector<std::uint64_t>> ScriptedLink::acked() const {
    std::lock_guard lock(state_->acked.mutex);
    // The copy is made before the lock is released, so the caller can read it while acks go on.
    return state_->acked.items;
}

std::vector<SentMail> ScriptedLink::sends() const {
    std::lock_guard lock(state_->sends.mutex);
    return state_->sends.items;
}

}  // namespace orvane_pull::link
