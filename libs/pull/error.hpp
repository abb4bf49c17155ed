#pragma once
// The failure of every fallible pull operation, shared by the link and the
// service. Its display text is the whole message, as the host is shown it.

#include <string>
#include <utility>

namespace orvane_pull {

class PullError {
  public:
    enum class Kind {
        Gateway,  // an exchange with the gateway failed, or its answer refused the request
        Input,    // a text the operation cannot use: a configuration, verdict or group list
                  // from the host, an attachment id that is no path segment
        Absent,   // nothing to act on: a group key not held, no source of attachments
    };

    // The answer's error text, "HTTP <status>", or the HTTP client's text.
    static PullError gateway(std::string text) { return {Kind::Gateway, std::move(text)}; }
    // What is wrong with the text: "verdict is not valid JSON: ...".
    static PullError input(std::string text) { return {Kind::Input, std::move(text)}; }
    // What is missing: "unknown pull group \"g\"".
    static PullError absent(std::string text) { return {Kind::Absent, std::move(text)}; }

    Kind kind() const { return kind_; }
    bool is_gateway() const { return kind_ == Kind::Gateway; }
    bool is_input() const { return kind_ == Kind::Input; }
    bool is_absent() const { return kind_ == Kind::Absent; }

    const std::string& display() const { return text_; }

    friend bool operator==(const PullError&, const PullError&) = default;

  private:
    PullError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace orvane_pull
