#include "pull/link/http_link.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "gateway/call.hpp"
#include "pull/link/slot.hpp"
#include "store/system_log.hpp"
#include "transport/blocking.hpp"

namespace orvane_pull::link {

namespace blocking = orvane_transport::blocking;
using orvane_base::Json;
using orvane_transport::http::HttpConfig;
using orvane_transport::http::Reply;
using orvane_transport::http::StreamResponse;

namespace {

constexpr std::string_view kPoisoned = "stream state is poisoned";

// A value behind a mutex that is marked broken when an exception leaves a
// section holding it; a broken guard is never used again.
template <class T>
class Guarded {
  public:
    // Runs fn(value) under the lock; fn is not called when the guard is
    // broken, and broken(...) is answered instead.
    template <class Fn, class Broken>
    auto with(Fn&& fn, Broken&& broken) {
        std::lock_guard lock(mutex_);
        if (broken_) return broken();
        try {
            return fn(value_);
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

  private:
    std::mutex mutex_;
    bool broken_ = false;
    T value_{};
};

// The reader and the frames a read completed beyond the one handed out.
struct ReaderState {
    SseReader reader;
    std::deque<SseEvent> kept;
};

std::string refusal(const StreamResponse& response) {
    return "HTTP " + std::to_string(response.status()) + " " + response.content_type();
}

// The failure text of a refused exchange: the answer's error, else the status.
std::string failure_of(const Reply& reply) {
    return reply.error.value_or("HTTP " + std::to_string(reply.status));
}

uint64_t or_default(uint64_t ms, uint64_t fallback) {
    return ms == 0 ? fallback : ms;
}

std::optional<uint64_t> delivery_id(const Json& element) {
    const Json* id = orvane_base::member(element, "id");
    if (!id) return std::nullopt;
    if (id->is_number_unsigned()) return id->get<uint64_t>();
    if (id->is_number_integer() && id->get<int64_t>() >= 0)
        return static_cast<uint64_t>(id->get<int64_t>());
    return std::nullopt;
}

Json mail_of(const Json& batch) {
    const Json* body = orvane_base::member(batch, "body");
    if (!body) return Json();
    if (body->is_string()) {
        // A text the reader cannot hold whole stays the text, which the host
        // can still read: nulling its deepest value would put the mail past
        // the depth a step may have.
        auto parsed = orvane_base::parse_json(body->get_ref<const std::string&>());
        return parsed ? std::move(*parsed) : *body;
    }
    return *body;
}

}  // namespace

struct HttpLink::State {
    Guarded<std::optional<StreamResponse>> stream;
    Guarded<ReaderState> reader;
};

std::vector<RawDelivery> deliveries_from_batches(std::span<const Json> batches) {
    std::vector<RawDelivery> out;
    for (const Json& batch : batches) {
        const Json* deliveries = orvane_base::member(batch, "deliveries");
        if (!deliveries || !deliveries->is_array()) continue;
        const Json mail = mail_of(batch);
        for (const Json& element : *deliveries) {
            const auto id = delivery_id(element);
            if (!id) continue;
            RawDelivery d;
            d.id = *id;
            if (const std::string* email = orvane_base::string_member(element, "email"))
                d.email = *email;
            const Json* headers = orvane_base::member(element, "headers");
            d.headers = headers ? *headers : Json::object();
            d.body = mail;
            out.push_back(std::move(d));
        }
    }
    return out;
}

Json slot_occupied_record(uint64_t wait_ms) {
    Json record = Json::object();
    record["src"] = "kernel";
    record["event"] = "slot-occupied";
    record["transport"] = "poll";
    record["wait_ms"] = wait_ms;
    return record;
}

HttpLink::HttpLink(orvane_gateway::Identity gateway, uint64_t ping_timeout_ms)
    : gateway_(std::move(gateway)),
      ping_timeout_ms_(or_default(ping_timeout_ms, kDefaultPingTimeoutMs)),
      state_(std::make_unique<State>()) {}
HttpLink::HttpLink(HttpLink&&) noexcept = default;
HttpLink& HttpLink::operator=(HttpLink&&) noexcept = default;
HttpLink::~HttpLink() = default;

HttpConfig HttpLink::http() const {
    return gateway_.http();
}

HttpLink& HttpLink::with_stream_life_ms(uint64_t ms) {
    stream_life_ms_ = ms;
    return *this;
}

void HttpLink::drop_stream() {
    // A fresh state holds no stream: replacing it closes the one held.
    state_ = std::make_unique<State>();
}

namespace {

// A signed POST of a compact JSON body; the reply whatever its status.
Reply post_json(const orvane_gateway::Identity& gateway, std::string_view path, const Json& body) {
    return orvane_gateway::request(gateway, "POST", path, orvane_base::dump_compact(body));
}

}  // namespace

std::expected<void, PullError> HttpLink::send(std::string_view reply_to, std::string_view subject,
                                              std::string_view body) const {
    Json request = Json::object();
    request["to"] = std::string(reply_to);
    request["subject"] = std::string(subject);
    request["markdown"] = std::string(body);
    const Reply reply = post_json(gateway_, kSendPath, request);
    if (reply.status >= 200 && reply.status <= 299) return {};
    return std::unexpected(PullError::gateway(failure_of(reply)));
}

ProbeAnswer HttpLink::probe() const {
    const uint64_t wait = ping_timeout_ms_;
    auto response = orvane_gateway::open_stream(
        gateway_, kStreamPath, {.head_ms = wait, .idle_ms = wait, .life_ms = wait});
    if (!response) return probe::Refused{std::move(response.error())};
    // The response is dropped on return, which closes its connection.
    if (response->is_event_stream()) return probe::Stream{response->content_type()};
    return probe::Refused{refusal(*response)};
}

StreamAnswer HttpLink::open_stream() const {
    const HttpConfig request = http();
    // Until its head arrives the stream is a request like any other, bounded
    // by the request time-out; after it, by the silence and the life.
    auto response = orvane_gateway::open_stream(
        gateway_, kStreamPath,
        {.head_ms = request.timeout_ms, .idle_ms = ping_timeout_ms_, .life_ms = stream_life_ms_});
    if (!response) return stream::Refused{std::move(response.error())};
    if (!response->is_event_stream()) return stream::Refused{refusal(*response)};
    const auto poisoned = [] { return StreamAnswer{stream::Refused{std::string(kPoisoned)}}; };
    // The reader's lock, then the slot's, both held while the two are replaced.
    return state_->reader.with(
        [&](ReaderState& reader) {
            return state_->stream.with(
                [&](std::optional<StreamResponse>& slot) {
                    reader = ReaderState{};
                    slot = std::move(*response);
                    return StreamAnswer{stream::Opened{}};
                },
                poisoned);
        },
        poisoned);
}

Frame HttpLink::next_frame() const {
    const auto poisoned = [] { return Frame{frame::Closed{std::string(kPoisoned)}}; };
    // Hands out the first kept event that makes a frame, dropping mail events
    // without deliveries; none when the kept events are used up.
    const auto take_kept = [](ReaderState& state) -> std::optional<Frame> {
        while (!state.kept.empty()) {
            const Mail* mail = std::get_if<Mail>(&state.kept.front());
            const bool ping = mail == nullptr;
            std::vector<RawDelivery> deliveries;
            if (!ping) deliveries = deliveries_from_batches(mail->batches);
            state.kept.pop_front();
            // Made in place: gcc 12 at -O2 takes a moved Frame{Ping{}} for a
            // maybe-uninitialised Mail.
            if (ping) return std::optional<Frame>(std::in_place, std::in_place_type<frame::Ping>);
            if (!deliveries.empty()) return Frame{frame::Mail{std::move(deliveries)}};
        }
        return std::nullopt;
    };
    // Lets go of the held stream alone; the reader keeps what it holds.
    const auto release_stream = [&] {
        state_->stream.with([](std::optional<StreamResponse>& slot) { slot.reset(); }, [] {});
    };

    for (;;) {
        // Frames completed by an earlier read come first.
        bool reader_broken = false;
        std::optional<Frame> kept =
            state_->reader.with([&](ReaderState& state) { return take_kept(state); },
                                [&]() -> std::optional<Frame> {
                                    reader_broken = true;
                                    return std::nullopt;
                                });
        if (kept) return std::move(*kept);

        // The slot's lock is held while the read waits, then released.
        std::optional<blocking::Chunk> chunk;
        bool slot_broken = false;
        state_->stream.with(
            [&](std::optional<StreamResponse>& slot) {
                if (slot) chunk = blocking::next_chunk(*slot);
            },
            [&] { slot_broken = true; });
        if (slot_broken) return poisoned();
        if (!chunk) return frame::Closed{"no stream"};

        if (std::holds_alternative<blocking::Chunk::Closed>(chunk->value)) {
            release_stream();
            return frame::Closed{"server closed"};
        }
        if (std::holds_alternative<blocking::Chunk::Expired>(chunk->value)) {
            release_stream();
            return frame::Rotated{};
        }
        if (std::holds_alternative<blocking::Chunk::Stalled>(chunk->value))
            return frame::PingTimeout{};
        if (auto* failed = std::get_if<blocking::Chunk::Failed>(&chunk->value)) {
            release_stream();
            return frame::Closed{std::move(failed->text)};
        }
        if (reader_broken) return poisoned();

        auto& bytes = std::get<blocking::Chunk::Data>(chunk->value).bytes;
        std::optional<std::string> failure;
        std::optional<Frame> answer = state_->reader.with(
            [&](ReaderState& state) {
                SseFeed fed = state.reader.feed(bytes);
                for (auto& event : fed.events)
                    state.kept.push_back(std::move(event));
                failure = std::move(fed.failure);
                return take_kept(state);
            },
            [&]() -> std::optional<Frame> {
                reader_broken = true;
                return std::nullopt;
            });
        if (reader_broken) return poisoned();
        if (answer) return std::move(*answer);
        if (failure) {
            // A frame outgrew the reader's limit: the stream cannot go on.
            release_stream();
            return frame::Closed{std::move(*failure)};
        }
    }
}

PollAnswer HttpLink::poll(uint32_t limit) const {
    Json request = Json::object();
    request["limit"] = limit;
    request["timeout_ms"] = kPollHoldMs;
    const Reply reply = post_json(gateway_, kPendingPath, request);
    if (reply.status == 200) {
        // An answer the reply's reader could not hold whole is read again,
        // with what it cannot hold standing as null, so that one mail's value
        // does not cost the answer's other mails their delivery.
        const Json* answer = &reply.fields;
        std::optional<Json> reread;
        if (reply.body_text) {
            auto parsed =
                orvane_base::parse_json(*reply.body_text, orvane_base::DuplicateKeys::keep_last,
                                        orvane_base::Unheld::as_null);
            if (parsed) answer = &reread.emplace(std::move(*parsed));
        }
        std::vector<RawDelivery> deliveries;
        if (const Json* batches = orvane_base::member(*answer, "batches");
            batches && batches->is_array()) {
            deliveries = deliveries_from_batches(batches->get_ref<const Json::array_t&>());
        }
        if (deliveries.empty()) return poll::Empty{};
        return poll::Mail{std::move(deliveries)};
    }
    if (reply.is_slot_occupied()) {
        const uint64_t wait_ms = takeover_wait_secs(Transport::Poll, std::nullopt) * 1000;
        orvane_store::write_system_log(gateway_.home, gateway_.agent_system_id,
                                       slot_occupied_record(wait_ms));
        return poll::Occupied{wait_ms};
    }
    return poll::Failed{failure_of(reply), reply.is_auth_fatal()};
}

std::expected<uint64_t, PullError> HttpLink::ack(std::span<const uint64_t> ids) const {
    Json request = Json::object();
    request["ids"] = Json::array();
    for (uint64_t id : ids)
        request["ids"].push_back(id);
    const Reply reply = post_json(gateway_, kAckPath, request);
    if (reply.status == 200) return reply.acked();
    return std::unexpected(PullError::gateway(failure_of(reply)));
}

}  // namespace orvane_pull::link
