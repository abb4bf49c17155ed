// The gateway's answers to one send with an attachment: the upload's, then
// each send attempt's; what is left is the mail's subject, recipients and
// agent header. Whatever they hold, the reply is an object with a boolean
// "success", at most one upload and five attempts are made, a mail is
// reported sent only on a 2xx or the gateway's duplicate answer, and no
// carriage return, line feed or NUL reaches the gateway in a header text:
// a mail that would carry one is refused before any request.
// Each run keeps its store in a fresh directory under /dev/shm (or TMPDIR).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/json.hpp"
#include "check.hpp"
#include "tools/send/compose.hpp"
#include "tools/send/send.hpp"

namespace {

using orvane_fuzz::fail;
namespace fs = std::filesystem;
namespace send = orvane_tools::send;
using orvane_base::Json;

// Hands out the fuzzed answers in order, then "no answer" (status 0).
class Gateway : public send::Sender {
  public:
    explicit Gateway(std::vector<send::Reply> answers) : answers_(std::move(answers)) {}
    send::Reply post(std::string_view path, std::string_view, std::string_view body) override {
        (path == send::kUploadPath ? uploads : sends) += 1;
        if (path == send::kSendPath) sent.emplace_back(body);
        if (next_ == answers_.size()) return {};
        last_ = answers_[next_++];
        return last_;
    }
    int uploads = 0;
    int sends = 0;
    std::vector<std::string> sent;  // the bodies of the send attempts
    send::Reply last_;

  private:
    std::vector<send::Reply> answers_;
    std::size_t next_ = 0;
};

fs::path scratch() {
    const char* shm = "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = fs::is_directory(shm) ? fs::path(shm) : fs::path(tmp ? tmp : "/tmp");
    return base / ("orvane-fuzz-send-" + std::to_string(::getpid()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<send::Reply> answers;
    while (answers.size() < 6 && input.remaining_bytes() > 0) {
        send::Reply reply;
        // Mostly statuses the tool tells apart; sometimes any number.
        static constexpr int64_t kStatuses[] = {0,   200, 201, 202, 299, 400, 401,
                                                409, 429, 500, 502, 503, 504};
        reply.status = input.ConsumeBool()
                           ? kStatuses[input.ConsumeIntegralInRange<std::size_t>(0, 12)]
                           : input.ConsumeIntegral<int64_t>();
        auto body = orvane_base::parse_json(input.ConsumeRandomLengthString(1024));
        reply.body = body ? std::move(*body) : Json::object();
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0) reply.refused = "refused";
        answers.push_back(std::move(reply));
    }
    const std::string subject = input.ConsumeRandomLengthString(128);
    const std::string to = input.ConsumeRandomLengthString(128);
    const std::string agent = input.ConsumeRemainingBytesAsString();
    const fs::path dir = scratch();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "work");
    std::ofstream(dir / "work" / "note.txt") << "an attachment\n";

    send::Send request;
    request.mail_dir = dir / "mail";
    request.binding_dir = dir;
    request.configured = true;
    request.has_api_key = true;
    request.base_email = "bot@x.io";
    request.to = to.empty() ? "ann@x.io" : to;
    request.cc = nullptr;
    request.subject = subject.empty() ? "Hello" : subject;
    request.agent_header = agent;
    request.body = "body";
    request.attachments = {"note.txt"};
    request.roots = {dir / "work"};
    request.cwd = dir / "work";
    request.now = "2026-01-05T10:00:00";
    request.sleep = [](uint64_t) {};
    Gateway gateway(std::move(answers));
    const Json reply = send::send(gateway, request);
    fs::remove_all(dir, ec);

    const std::string text = orvane_base::dump_compact(reply);
    const Json* success = orvane_base::member(reply, "success");
    if (!success || !success->is_boolean()) fail("reply", text);
    if (gateway.uploads > 1 || gateway.sends > send::kAttempts) fail("too many posts", text);
    const bool refused = !send::header_faults(request).empty();
    if (refused && (gateway.uploads > 0 || gateway.sends > 0)) fail("refused yet posted", text);
    for (const std::string& body : gateway.sent) {
        const auto payload = orvane_base::parse_json(body);
        if (!payload) fail("send body", body);
        std::vector<const Json*> texts = {orvane_base::member(*payload, "to"),
                                          orvane_base::member(*payload, "subject")};
        if (const Json* headers = orvane_base::member(*payload, "headers")) {
            for (const auto& [name, value] : headers->items())
                texts.push_back(&value);
        }
        for (const Json* t : texts) {
            if (t && t->is_string() && send::line_break_in(t->get<std::string>()))
                fail("a line break reached the gateway", body);
        }
    }
    if (success->get<bool>()) {
        const int64_t status = gateway.last_.status;
        const bool duplicate =
            status == 409 && send::text(gateway.last_.body, "error") == "duplicate_send";
        if (gateway.sends == 0 || !((status >= 200 && status <= 299) || duplicate))
            fail("sent without a gateway's yes", text);
    }
    return 0;
}
