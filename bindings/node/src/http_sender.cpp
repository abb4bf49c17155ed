/*
 * Posts one request through the gateway exchange and folds the outcome into a send reply: an
 * answer gives its status and normalised fields, a refusal gives its message, and another failure
 * leaves the reply as it was constructed.
 */
#include "http_sender.hpp"

#include "gateway/call.hpp"

namespace orvane_node {

namespace http = orvane_transport::http;

orvane_tools::send::Reply HttpSender::post(std::string_view path, std::string_view content_type,
                                           std::string_view body) {
    auto raw = orvane_gateway::exchange(who_, "POST", path, std::string(body),
                                        {{"Content-Type", std::string(content_type)}});
    orvane_tools::send::Reply reply;
    if (!raw) {
        if (raw.error().refused) reply.refused = std::move(raw.error().message);
        return reply;
    }
    // `*raw` is passed on without a move, so its status can still be read on the next line.
    http::Reply answer = http::normalise(*raw);
    reply.status = raw->status;
    reply.body = std::move(answer.fields);
    return reply;
}

}  // namespace orvane_node
