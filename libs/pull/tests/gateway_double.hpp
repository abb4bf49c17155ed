#pragma once
// The project's Node gateway double (bindings/node/test/support/gateway.js) as
// a child process, steered over its /__double/ control paths: answers set per
// path, signature checking with a key of the test's, and the records of every
// request it received (method, URL, headers in wire order, body, verdict).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "transport/blocking.hpp"
#include "transport/tests/gateway_process.hpp"

namespace pull_test {

using orvane_base::Json;

class GatewayDouble {
  public:
    bool running() const { return !process_.url().empty(); }
    const std::string& url() const { return process_.url(); }

    // Every later `method path` request gets this answer (an array: one per
    // request, the last repeating). Fields as in gateway.js.
    void on(const std::string& method, const std::string& path, const Json& answer) {
        control("POST", "/__double/on",
                Json{{"method", method}, {"path", path}, {"answer", answer}});
    }
    // Checks the v1 signature of every later request with this key.
    void verify_with(const std::string& key) {
        control("POST", "/__double/verify", Json{{"key", key}});
    }
    // Forgets the records and the answers set so far.
    void reset() { control("POST", "/__double/reset", Json::object()); }
    // The records of the requests so far, in arrival order.
    Json requests() const { return control("GET", "/__double/requests", std::nullopt); }

  private:
    Json control(const std::string& method, const std::string& path,
                 const std::optional<Json>& body) const {
        const auto config = orvane_transport::http::HttpConfig::make(url()).with_timeout_ms(10'000);
        std::optional<std::string> bytes;
        if (body) bytes = orvane_base::dump_compact(*body);
        const auto reply =
            orvane_transport::blocking::request_bytes(config, method, path, bytes, {});
        if (!reply || reply->status != 200) {
            ADD_FAILURE() << "gateway double control " << path << ": "
                          << (reply ? reply->body : reply.error());
            return Json();
        }
        auto value = orvane_base::parse_json(reply->body);
        return value ? std::move(*value) : Json();
    }

    orvane_transport::testing::GatewayProcess process_;
};

// The header pairs of a record, in wire order.
inline std::vector<std::pair<std::string, std::string>> header_pairs(const Json& record) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Json& pair : record["headers"])
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    return out;
}

}  // namespace pull_test
