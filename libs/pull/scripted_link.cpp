/*
 * Plays a link from a JSON script instead of a network. from_json turns the script's "probes",
 * "opens", "frames" and "polls" arrays into four queues, and probe, open_stream, next_frame and
 * poll each take the front answer of their own queue until it runs out. In the other direction
 * send and ack only record what they are given, for sends and acked to read back. The methods are
 * const and change the state behind state_, where each queue or record is used under its own mutex
 * once the link is built.
 */
#include "pull/scripted_link.hpp"

#include <optional>
#include <utility>

#include "base/json.hpp"

namespace orvane_pull::service {

namespace {

using orvane_base::Json;
using pull_run::RawDelivery;
namespace probe = pull_run::probe;
namespace stream = pull_run::stream;
namespace frame = pull_run::frame;
namespace poll = pull_run::poll;

// Reads the script, dropping every delivery record that repeats one of its own
// keys: a parsed value keeps only the last of them, so only the text can tell.
Json read_script(std::string_view text) {
    // The project's reader first: it bounds the depth and refuses what is not JSON.
    auto plain = orvane_base::parse_json(text, orvane_base::DuplicateKeys::refuse);
    if (plain) return std::move(*plain);
    // The strict read also fails on a repeated key, so a second, tolerant read tells the two cases
    // apart: if this one fails as well, the text is not acceptable JSON and the script becomes
    // null.
    if (!orvane_base::parse_json(text)) return nullptr;

    // Some object repeats a key. Walk the text again, tracking where each
    // object stands, and discard the delivery records that do.
    struct Open {
        // False stands for an array, which leaves the key fields unused.
        bool object = false;
        std::string key;  // the key whose value is being read, for objects
        std::vector<std::string> keys;
        bool repeated = false;
    };
    // One element for each container not yet closed, outermost first, so its size is the nesting
    // depth.
    std::vector<Open> open;
    auto is_delivery = [&open]() {
        // root{"frames"|"polls"} / [ / entry{"deliveries"} / [ / this
        return open.size() == 5 && open[0].object &&
               (open[0].key == "frames" || open[0].key == "polls") && !open[1].object &&
               open[2].object && open[2].key == "deliveries" && !open[3].object;
    };
    // In {"frames":[{"deliveries":[{"id":1,"id":2}]}]} the inner record is the fifth open
    // container and repeats "id", so it is dropped. A repeat in the root, in an entry or inside an
    // object nested within a record drops nothing, and there the last value stands.
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open.push_back({true, {}, {}, false});
                break;
            case Json::parse_event_t::array_start:
                open.push_back({false, {}, {}, false});
                break;
            case Json::parse_event_t::key: {
                auto& top = open.back();
                // The key stays set while its value is read; that is how is_delivery knows which
                // member of the root and of the entry it is inside.
                top.key = parsed.get<std::string>();
                for (const auto& k : top.keys)
                    top.repeated = top.repeated || k == top.key;
                top.keys.push_back(top.key);
                break;
            }
            case Json::parse_event_t::object_end: {
                // Decided before the pop, since is_delivery counts the closing object itself as
                // the fifth level. Returning false makes the parser discard the finished object.
                const bool drop = open.back().repeated && is_delivery();
                open.pop_back();
                return !drop;
            }
            case Json::parse_event_t::array_end:
                open.pop_back();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception&) {
        return nullptr;
    }
}

const Json* array_member(const Json& script, std::string_view key) {
    const Json* m = orvane_base::member(script, key);
    return m && m->is_array() ? m : nullptr;
}

// The view points into the entry, which must outlive it. A missing kind comes back empty and falls
// through to the default answer of frame_of or poll_of.
std::string_view kind_of(const Json& entry) {
    const std::string* kind = orvane_base::string_member(entry, "kind");
    return kind ? std::string_view(*kind) : std::string_view();
}

std::vector<RawDelivery> deliveries_of(const Json& entry) {
    std::vector<RawDelivery> out;
    const Json* list = orvane_base::member(entry, "deliveries");
    if (!list || !list->is_array()) return out;
    for (const auto& element : *list) {
        // An element that RawDelivery does not accept is skipped alone; the others keep their
        // order. A mail entry left with no deliveries is still a mail answer, not an empty one.
        if (auto d = RawDelivery::from_json(element)) out.push_back(std::move(*d));
    }
    return out;
}

ProbeAnswer probe_of(const Json& entry) {
    // The type is tested first because get_ref throws on a value that is not a string. Anything
    // but "stream" becomes a refusal rather than being skipped, so every entry still uses up one
    // probe.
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
    const std::string_view kind = kind_of(entry);
    if (kind == "mail") return frame::Mail{deliveries_of(entry)};
    if (kind == "closed") return frame::Closed{"scripted"};
    if (kind == "timeout") return frame::PingTimeout{};
    // An unknown or missing kind counts as a ping, so a misspelt entry takes its turn without
    // ending the stream.
    return frame::Ping{};
}

PollAnswer poll_of(const Json& entry) {
    const std::string_view kind = kind_of(entry);
    if (kind == "mail") return poll::Mail{deliveries_of(entry)};
    if (kind == "failed") {
        const std::string* reason = orvane_base::string_member(entry, "reason");
        const Json* auth = orvane_base::member(entry, "auth");
        // Only a JSON true marks the failure as one of authorisation: "auth": 1 or "auth": "true"
        // gives false.
        return poll::Failed{reason ? *reason : "scripted",
                            auth && auth->is_boolean() && auth->get<bool>()};
    }
    return poll::Empty{};
}

template <class T, class Read>
void fill(std::deque<T>& queue, const Json& script, std::string_view key, Read read) {
    // No lock is taken here, as the link being filled is still local to from_json. A key that is
    // absent or not an array leaves its queue empty.
    if (const Json* list = array_member(script, key)) {
        for (const auto& entry : *list)
            queue.push_back(read(entry));
    }
}

// The first answer of a queue, taken out, or none when it is used up.
template <class T, class Q>
std::optional<T> take(Q& queue) {
    // The emptiness test, the move and the pop share one lock, so two threads cannot receive the
    // same answer or take from a queue the other has just emptied.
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

std::expected<void, std::string> ScriptedLink::send(std::string_view reply_to,
                                                    std::string_view subject,
                                                    std::string_view body) const {
    std::lock_guard lock(state_->sends.mutex);
    // The mail is copied because the arguments are views, and the call then reports success; a
    // script cannot make a send fail.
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
    // A used-up script closes the stream, so a reader that loops on frames comes to an end.
    return take<Frame>(state_->frames).value_or(frame::Closed{std::string(kScriptExhausted)});
}

PollAnswer ScriptedLink::poll(std::uint32_t) const {
    // Unlike the other three, a used-up poll queue reports no error: every later poll is simply
    // empty. The requested limit is ignored, and a scripted mail answer comes back whole.
    return take<PollAnswer>(state_->polls).value_or(poll::Empty{});
}

std::expected<std::uint64_t, std::string> ScriptedLink::ack(
    std::span<const std::uint64_t> ids) const {
    std::lock_guard lock(state_->acked.mutex);
    // Each call stays a batch of its own, even an empty one: acknowledging 7 and 9 appends [7, 9]
    // and returns 2. The ids are not compared with the deliveries handed out.
    state_->acked.items.emplace_back(ids.begin(), ids.end());
    return ids.size();
}

std::vector<std::vector<std::uint64_t>> ScriptedLink::acked() const {
    std::lock_guard lock(state_->acked.mutex);
    // The copy is made before the lock is released, so the caller's list does not change with
    // later calls.
    return state_->acked.items;
}

std::vector<SentMail> ScriptedLink::sends() const {
    std::lock_guard lock(state_->sends.mutex);
    return state_->sends.items;
}

}  // namespace orvane_pull::service
