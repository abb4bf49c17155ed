// The gateway's answer to an activation code, through the address tool's
// bind: whatever the answer holds, the reply is an object that never carries
// the issued key or the code, and a redeemed key always reaches the host.
// Each run binds in a fresh home under /dev/shm (or TMPDIR).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "check.hpp"
#include "tools/address/lifecycle.hpp"

namespace {

using orvane_fuzz::fail;
namespace fs = std::filesystem;
namespace address = orvane_tools::address;
using orvane_base::Json;

constexpr std::string_view kCode = "CODE-5c1b7e";
constexpr std::string_view kKeyMark = "KEY-9f27d3";

// The gateway: answers every code with the fuzzed answer.
class Answer : public address::Activation {
  public:
    explicit Answer(Json answer) : answer_(std::move(answer)) {}
    Json activate(std::string_view, std::string_view, std::string_view, std::string_view,
                  std::string_view) override {
        return answer_;
    }

  private:
    Json answer_;
};

fs::path scratch() {
    const char* shm = "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = fs::is_directory(shm) ? fs::path(shm) : fs::path(tmp ? tmp : "/tmp");
    return base / ("orvane-fuzz-activation-" + std::to_string(::getpid()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto answer =
        orvane_base::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answer) return 0;
    // A text the answer holds may come back in the reply; the code and the
    // key must come from nowhere else.
    const std::string told = orvane_base::dump_compact(*answer);
    const bool echoes_code = told.find(kCode) != std::string::npos;
    const bool echoes_mark = told.find(kKeyMark) != std::string::npos;
    // A string raw_key is marked, so that it can be told apart from every
    // other text of the reply.
    std::string key;
    if (answer->is_object()) {
        if (Json* raw = &(*answer)["raw_key"]; raw->is_string()) {
            *raw = std::string(kKeyMark) + raw->get<std::string>();
            key = std::string(orvane_base::trim(raw->get<std::string>()));
        } else if (raw->is_null()) {
            answer->erase("raw_key");
        }
    }
    const fs::path home = scratch();
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home / "profile");

    Answer gateway(std::move(*answer));
    const address::Request request{"bind", "a@x.io", std::string(kCode), "http://gw.test"};
    address::Host host;
    host.home = home;
    host.profile_dir = (home / "profile").string();
    host.now = "2026-01-05T10:00:00";
    const address::Outcome outcome = address::lifecycle(request, host, gateway);
    fs::remove_all(home, ec);

    if (!outcome.value.is_object()) fail("reply", orvane_base::dump_compact(outcome.value));
    const Json* success = orvane_base::member(outcome.value, "success");
    if (!success || !success->is_boolean())
        fail("success", orvane_base::dump_compact(outcome.value));
    const std::string reply = orvane_base::dump_compact(outcome.value);
    if (!echoes_mark && reply.find(kKeyMark) != std::string::npos)
        fail("the key in the reply", reply);
    if (!echoes_code && reply.find(kCode) != std::string::npos)
        fail("the code in the reply", reply);
    if (!key.empty()) {
        // A redeemed key: stored and handed over, or handed over unsaved.
        const auto& binding = outcome.added ? outcome.added : outcome.unsaved;
        if (!binding) fail("a redeemed key was lost", reply);
        const std::string* kept = orvane_base::string_member(*binding, "api_key");
        if (!kept || *kept != key) fail("another key handed over", reply);
    }
    return 0;
}
