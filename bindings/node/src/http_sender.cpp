#include "http_sender.hpp"

#include "pull/signed_headers.hpp"
#include "transport/blocking.hpp"

namespace orvane_node {

namespace http = orvane_transport::http;

orvane_tools::send::Reply HttpSender::post(std::string_view path, std::string_view content_type,
                                           std::string_view body) {
    http::Headers headers = orvane_pull::service::signed_headers_for(base_url_, api_key_, identity_,
                                                                     "", "POST", path, body);
    headers.emplace_back("Content-Type", std::string(content_type));
    const auto config = http::HttpConfig::make(base_url_).with_timeout_ms(timeout_ms_);
    auto raw =
        orvane_transport::blocking::exchange(config, "POST", path, std::string(body), headers);
    orvane_tools::send::Reply reply;
    if (!raw) {
        if (raw.error().refused) reply.refused = std::move(raw.error().message);
        return reply;
    }
    http::Reply answer = http::normalise(*raw);
    reply.status = raw->status;
    reply.body = std::move(answer.fields);
    return reply;
}

}  // namespace orvane_node
