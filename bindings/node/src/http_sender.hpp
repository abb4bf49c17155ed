#pragma once
// The sender the send tool posts through: one signed gateway call, a POST
// signed for the sending address, with the given Content-Type after the
// signed headers.

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/identity.hpp"
#include "tools/send/send.hpp"

namespace orvane_node {

class HttpSender final : public orvane_tools::send::Sender {
  public:
    // No anchor, home or agent-system id: the signature and the identity alone.
    HttpSender(std::string base_url, std::string api_key, std::string identity, uint64_t timeout_ms)
        : who_{.base_url = std::move(base_url),
               .api_key = std::move(api_key),
               .identity = std::move(identity),
               .timeout_ms = timeout_ms} {}

    // Status 0 and no fields when no answer came; `refused` set, with the
    // client's text, when the request was refused before it was sent. The
    // answer's error and raw text are not passed on.
    orvane_tools::send::Reply post(std::string_view path, std::string_view content_type,
                                   std::string_view body) override;

  private:
    orvane_gateway::Identity who_;
};

}  // namespace orvane_node
