// Event-stream reader benchmark, run by bench/run-sse.
//   sse write <file> [megabytes]   writes a stream of mail frames and pings
//   sse read <file> [chunk bytes]  feeds the file to the reader in chunks and
//                                  prints the figures as one JSON line
//   sse json <file>                reads the data of every frame with
//                                  parse_json and with nlohmann's own reader,
//                                  side by side, and prints both as JSON
// The file is read into memory first, so only the reader is timed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "pull/link/sse.hpp"

namespace {

using orvane_base::Json;
using orvane_pull::link::Mail;
using orvane_pull::link::SseReader;

// One batch as the gateway sends it: a mail and its deliveries.
Json batch(std::uint64_t n) {
    // The dash and the umlauts put non-ASCII characters into every line, so the readers do not see
    // plain ASCII alone.
    std::string text;
    for (int line = 0; line < 24; ++line) {
        text += "Line " + std::to_string(line) + " of mail " + std::to_string(n) +
                ": the quarterly figures are attached, see the summary below — grüße. ";
    }
    Json body = {
        {"message_id", "<m" + std::to_string(n) + "@example.com>"},
        {"from", "Alice Example <alice@example.com>"},
        {"to", "agent-one@mail.example, agent-two@mail.example"},
        {"cc", ""},
        {"subject", "Re: quarterly report #" + std::to_string(n)},
        {"text", text},
        {"in_reply_to", "<m" + std::to_string(n - 1) + "@example.com>"},
        {"references", Json::array({"<root@example.com>"})},
        {"attachments",
         Json::array(
             {{{"id", "att-" + std::to_string(n)}, {"filename", "report.csv"}, {"size", 1234}}})}};
    Json deliveries = Json::array();
    // Doubling n keeps the ids distinct through the stream: mail 5 gets 10 and 11, mail 6 gets 12
    // and 13.
    for (int i = 0; i < 2; ++i) {
        deliveries.push_back(
            {{"id", n * 2 + i},
             {"email", i == 0 ? "agent-one@mail.example" : "agent-two@mail.example"},
             {"headers", {{"X-ORVane-Prompt", "analyst"}, {"Date", "Fri, 25 Dec 2026"}}}});
    }
    return {{"body", body}, {"deliveries", deliveries}};
}

// The content depends on n alone, so the same size gives the same stream. Megabytes are decimal,
// and writing stops after the first frame that reaches the target, so the file may run over by
// part of a frame and its ping.
int write_stream(const char* path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    const std::size_t target = megabytes * 1'000'000;
    std::size_t written = 0;
    // Counting starts at 1 because batch() refers back to mail n - 1, which would wrap around for
    // an unsigned zero.
    for (std::uint64_t n = 1; written < target; ++n) {
        // Each frame holds exactly one batch on one data line. read_json depends on both: it takes
        // a data line as a whole JSON text, and best_ms expects as many batches as texts.
        std::string frame = "event: mail\ndata: " +
                            orvane_base::dump_compact(Json{{"batches", Json::array({batch(n)})}}) +
                            "\n\n";
        // A line starting with a colon is a comment in the event-stream format; one follows every
        // tenth mail, so 100 mails carry 10 pings.
        if (n % 10 == 0) frame += ": ping\n\n";
        out << frame;
        written += frame.size();
    }
    return out ? 0 : 1;
}

// A file that cannot be opened gives an empty string, not an error.
std::string file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Best of three runs of `read` over every text, in milliseconds.
template <typename Read>
double best_ms(const std::vector<std::string_view>& texts, Read read) {
    // The zero is only a placeholder, which the first run replaces whatever its time.
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t batches = 0;
        for (const auto text : texts)
            batches += read(text);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // `read` returns the number of batches in a text, one for each written frame, so the sum
        // must equal the number of texts. The check stops a reader that loses data from posting a
        // time, and it also puts the parsed results to use.
        if (batches != texts.size()) std::abort();
        if (run == 0 || ms < best) best = ms;
    }
    return best;
}

// The texts are views into bytes, which must stay alive and unchanged until both readers have been
// timed. Finding the data lines happens before the timing and costs neither reader anything.
int read_json(const char* path) {
    const std::string bytes = file_bytes(path);
    std::vector<std::string_view> texts;
    std::size_t total = 0;
    // The leading newline ties the match to the start of a line, so the same letters inside a
    // mail's text do not count. The first frame matches too, because its event line comes before
    // its data.
    constexpr std::string_view kData = "\ndata: ";
    for (auto at = bytes.find(kData); at != std::string::npos; at = bytes.find(kData, at)) {
        at += kData.size();
        const auto end = bytes.find('\n', at);
        texts.push_back(std::string_view(bytes).substr(at, end - at));
        total += end - at;
        // The next search starts on the closing newline itself, not after it, since that newline
        // may be the one that opens the next match.
        at = end;
    }
    // Both lambdas do the same lookup and count after parsing, so the two times differ by the
    // parser alone.
    const double ours = best_ms(texts, [](std::string_view text) {
        return orvane_base::parse_json(text)->at("batches").size();
    });
    const double plain = best_ms(texts, [](std::string_view text) {
        return Json::parse(text.begin(), text.end()).at("batches").size();
    });
    // Bytes over 1e3 over milliseconds is megabytes per second: 100,000,000 bytes in 500 ms give
    // 100,000 / 500 = 200.
    std::printf(
        "{\"texts\":%zu,\"bytes\":%zu,"
        "\"parse_json\":{\"best_ms\":%.1f,\"mb_per_s\":%.1f},"
        "\"nlohmann_parse\":{\"best_ms\":%.1f,\"mb_per_s\":%.1f}}\n",
        texts.size(), total, ours, total / 1e3 / ours, plain, total / 1e3 / plain);
    return 0;
}

// The chunk size must be above zero, as the loop advances by it. Small chunks cut frames at
// arbitrary points and so measure how the reader copes with partial input.
int read_stream(const char* path, std::size_t chunk) {
    const std::string bytes = file_bytes(path);
    double best_ms = 0;
    std::size_t mails = 0, pings = 0, batches = 0;
    for (int run = 0; run < 3; ++run) {
        // The counts start over in each run, so the printed ones describe one pass over the file,
        // not three.
        mails = pings = batches = 0;
        // The reader is fed one stream piece by piece, so a new one per run keeps anything left
        // from the previous pass out of this one.
        SseReader reader;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            // substr shortens the last piece to what is left: 40,000 bytes in chunks of 16,384 are
            // fed as 16,384, 16,384 and 7,232.
            auto fed = reader.feed(std::string_view(bytes).substr(at, chunk));
            for (const auto& event : fed.events) {
                if (const auto* mail = std::get_if<Mail>(&event)) {
                    ++mails;
                    batches += mail->batches.size();
                } else {
                    // Any event that is not a Mail is counted here.
                    ++pings;
                }
            }
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (run == 0 || ms < best_ms) best_ms = ms;
    }
    std::printf(
        "{\"parser\":\"orvane SseReader (C++)\",\"bytes\":%zu,\"chunk_bytes\":%zu,"
        "\"mail_events\":%zu,\"pings\":%zu,\"batches\":%zu,\"best_ms\":%.1f,\"mb_per_s\":%.1f}\n",
        bytes.size(), chunk, mails, pings, batches, best_ms, bytes.size() / 1e3 / best_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "write") {
        return write_stream(argv[2], argc >= 4 ? std::stoul(argv[3]) : 100);
    }
    if (argc >= 3 && std::string(argv[1]) == "json") return read_json(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "read") {
        return read_stream(argv[2], argc >= 4 ? std::stoul(argv[3]) : 16384);
    }
    std::cerr << "usage: sse write <file> [megabytes] | sse read <file> [chunk bytes] | "
                 "sse json <file>\n";
    return 2;
}
