#pragma once
// The sender the send tool posts through: a POST over the blocking bridge,
// signed for the sending address, with the given Content-Type.

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/send.hpp"

namespace orvane_node {

class HttpSender final : public orvane_tools::send::Sender {
  public:
    HttpSender(std::string base_url, std::string api_key, std::string identity, uint64_t timeout_ms)
        : base_url_(std::move(base_url)),
          api_key_(std::move(api_key)),
          identity_(std::move(identity)),
          timeout_ms_(timeout_ms) {}

    // Status 0 and no fields when no answer came; `refused` set, with the
    // client's text, when the request was refused before it was sent. The
    // answer's error and raw text are not passed on.
    orvane_tools::send::Reply post(std::string_view path, std::string_view content_type,
                                   std::string_view body) override;

  private:
    std::string base_url_;
    std::string api_key_;
    std::string identity_;
    uint64_t timeout_ms_;
};

}  // namespace orvane_node
