#pragma once
// What the module and the host agree on: the tool descriptions handed to
// agents, and the version of that contract.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvane_contract {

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
