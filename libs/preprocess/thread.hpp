#pragma once
// The thread of an inbound mail and its stored summary, preloaded into the
// payload so the agent reads it with the mail. Never fails: a summary that is
// missing, unreadable, not JSON or blank is simply not there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace orvane_preprocess::thread {

using orvane_base::Json;

// The first reference (a string's first token, or an array's first string
// element), trimmed, angle brackets kept; else the trimmed "message_id".
std::string thread_id(const Json& payload);

// The trimmed, non-blank "summary" string of the thread's summary file under
// `base` (the mail directory).
std::optional<std::string> read_summary(const std::filesystem::path& base,
                                        std::string_view thread_id);

// Sets "thread_summary" in an object payload (in place when it exists); true
// when a summary was put in.
bool preload(Json& payload, const std::filesystem::path& base);

}  // namespace orvane_preprocess::thread
