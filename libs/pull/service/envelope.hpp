#pragma once
// One preprocessed inbound delivery: what the router reads and, with its
// route, what the host receives.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace orvane_pull::service {

struct Envelope {
    uint64_t delivery_id = 0;                                 // the acknowledgement handle
    std::string delivery_email;                               // the recipient address as delivered
    orvane_base::Json payload = orvane_base::Json::object();  // the enriched mail
    std::string message_id;  // without angle brackets; may be empty
    std::string recipients_text;
    std::map<std::string, std::string> ctx;          // template variables, by key
    std::string thread_id;                           // the thread root; empty without a home
    std::string role_prompt;                         // empty without a home
    std::vector<std::filesystem::path> attachments;  // saved files, in plan order
    std::vector<orvane_base::Json> attachments_md;   // their text twins, in plan order
};

}  // namespace orvane_pull::service
