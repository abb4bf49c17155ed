#pragma once
// The host's answer for one delivery handed to it.

#include <string>
#include <utility>

namespace orvane_host {

class HostVerdict {
  public:
    enum class Kind { Accepted, Unconfirmed, Skipped, Failed, Unsupported };

    static HostVerdict accepted(std::string detail) { return {Kind::Accepted, std::move(detail)}; }
    static HostVerdict unconfirmed(std::string detail) {
        return {Kind::Unconfirmed, std::move(detail)};
    }
    static HostVerdict skipped(std::string reason) { return {Kind::Skipped, std::move(reason)}; }
    static HostVerdict failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }
    static HostVerdict unsupported(std::string detail) {
        return {Kind::Unsupported, std::move(detail)};
    }

    Kind kind() const { return kind_; }
    // The reason of a Skipped verdict, the detail of the others, as given.
    const std::string& text() const { return text_; }

    // Accepted and Unconfirmed deliveries are acknowledged to the gateway: a
    // delivery the host took without confirming it must not come back.
    bool requires_ack() const;

  private:
    HostVerdict(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace orvane_host
