#pragma once
// The link of a pull service that may talk to the gateway or replay a script,
// chosen when the service is made: every operation goes to the link it holds
// and its answer comes back unchanged.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pull/link/http_link.hpp"
#include "pull/link/pull_run.hpp"
#include "pull/link/scripted_link.hpp"

namespace orvane_pull::link {

class AnyLink {
  public:
    explicit AnyLink(HttpLink link) : link_(std::move(link)) {}
    explicit AnyLink(ScriptedLink link) : link_(std::move(link)) {}

    std::expected<void, PullError> send(std::string_view reply_to, std::string_view subject,
                                        std::string_view body) const {
        return std::visit([&](const auto& l) { return l.send(reply_to, subject, body); }, link_);
    }
    ProbeAnswer probe() const {
        return std::visit([](const auto& l) { return l.probe(); }, link_);
    }
    StreamAnswer open_stream() const {
        return std::visit([](const auto& l) { return l.open_stream(); }, link_);
    }
    Frame next_frame() const {
        return std::visit([](const auto& l) { return l.next_frame(); }, link_);
    }
    PollAnswer poll(std::uint32_t limit) const {
        return std::visit([limit](const auto& l) { return l.poll(limit); }, link_);
    }
    std::expected<std::uint64_t, PullError> ack(std::span<const std::uint64_t> ids) const {
        return std::visit([ids](const auto& l) { return l.ack(ids); }, link_);
    }

    // The scripted link, when that is the one held.
    const ScriptedLink* scripted() const { return std::get_if<ScriptedLink>(&link_); }

    // Closes a stream the gateway link holds; a script holds none.
    void drop_stream() {
        if (auto* http = std::get_if<HttpLink>(&link_)) http->drop_stream();
    }

  private:
    std::variant<HttpLink, ScriptedLink> link_;
};

static_assert(Link<AnyLink>);

}  // namespace orvane_pull::link
