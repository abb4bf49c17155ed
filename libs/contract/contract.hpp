#pragma once
// What the module and the host agree on: the message-id sanitiser, the tool
// specification handed to agents, and the version of that contract.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvane_contract {

// The id trimmed, with every leading "<" and every trailing ">" removed.
std::string_view unwrap_message_id(std::string_view message_id);

// One safe file-name component from a message id: trimmed, leading "<" and
// trailing ">" removed, the 11 characters / \ : * ? " < > | @ and the blank
// replaced by "_", and "." or ".." turned into "_" or "__".
std::string sanitize_message_id(std::string_view message_id);

// The JSON array of the 15 agent tools, byte for byte, ending with a line feed.
std::string_view tool_spec_json();

struct AbiVersion {
    uint16_t major;
    uint16_t minor;
};
constexpr AbiVersion abi_version() {
    return {1, 19};
}

}  // namespace orvane_contract
