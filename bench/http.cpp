// HTTP benchmark program, driven by bench/run-http.
//
//   http serve                      a keep-alive server on 127.0.0.1, a thread per
//                                   connection; prints its URL, runs until stdin closes
//   http client URL REQUESTS CALLERS
//                                   REQUESTS sequential GETs through the blocking
//                                   bridge, then REQUESTS more spread over CALLERS
//                                   threads; prints JSON figures

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "transport/blocking.hpp"

namespace {

namespace blocking = orvane_transport::blocking;
using Clock = std::chrono::steady_clock;

// The Content-Length must match the body, whose {"ok":true} is 11 bytes; with a wrong length a
// keep-alive client would misjudge where the next reply starts. No Connection header is sent,
// since HTTP/1.1 connections persist by default.
constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";

// Runs on a thread of its own and owns fd, which it closes on both ways out. The buffer outlives a
// single request, so bytes of a following request that arrive early are kept for the next round.
void serve_connection(int fd) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
        size_t end;
        // The search starts again from the front after each read, so a blank line split between
        // two reads is still found.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the peer closed its side, a negative value an error; either ends the
            // connection.
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
        buffer.erase(0, end + 4);  // the benchmark sends GETs without a body
        // MSG_NOSIGNAL turns a send to a departed client into an error return; a SIGPIPE would by
        // default end the whole server.
        if (::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) {
            ::close(fd);
            return;
        }
    }
}

// The port stays zero in the cleared address, so the kernel picks a free one at bind and
// getsockname reads it back for the printed URL.
int serve() {
    const int listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd, 128) != 0 ||
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("serve");
        return 1;
    }
    std::printf("http://127.0.0.1:%u\n", ntohs(addr.sin_port));
    // The accept loop never returns, so a URL left in the buffer of a piped stdout would not reach
    // the reader.
    std::fflush(stdout);
    std::thread([] {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        // Ends the process at once, without waiting for the blocked accept or the detached
        // connection threads.
        std::_Exit(0);
    }).detach();
    for (;;) {
        const int fd = ::accept(listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        // Without Nagle's algorithm the small replies go out immediately and add no delay of their
        // own to the timings.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(serve_connection, fd).detach();
    }
}

struct Figures {
    int requests;
    int callers;
    double seconds;
    int failures;
};

// The callers share one counter, and each claim below requests sends one GET. With 100 requests
// and 4 callers, claims 0 to 99 are sent and 100 to 103 each stop a thread, so the total is exact
// however the work is divided. The time includes starting and joining the threads.
Figures run(const blocking::HttpConfig& config, int requests, int callers) {
    std::atomic<int> next = 0;
    std::atomic<int> failures = 0;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&] {
            while (next.fetch_add(1) < requests) {
                if (blocking::request(config, "GET", "/api/v1/contacts", {}, {}).status != 200)
                    ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return Figures{requests, callers, seconds, failures.load()};
}

// The time per request is wall time over the request count, not the latency a caller sees: 10,000
// requests in 2 s print as 200 us, though with 8 callers each one waited about 1,600 us. The last
// object takes no comma, to keep the JSON valid.
void print(const char* name, const Figures& f, bool comma) {
    std::printf(
        "  \"%s\": {\"requests\": %d, \"callers\": %d, \"seconds\": %.4f, \"per_request_us\": "
        "%.2f, \"requests_per_second\": %.0f, \"failures\": %d}%s\n",
        name, f.requests, f.callers, f.seconds, f.seconds * 1e6 / f.requests,
        f.requests / f.seconds, f.failures, comma ? "," : "");
}

int client(const char* url, int requests, int callers) {
    const auto config = blocking::HttpConfig::make(url);
    // Failures in this run are dropped; only the two measured runs decide the exit code.
    run(config, 100, 1);  // warm: the first connection and the runtime
    const Figures sequential = run(config, requests, 1);
    const Figures concurrent = run(config, requests, callers);
    std::printf("{\n");
    print("sequential", sequential, true);
    print("concurrent", concurrent, false);
    std::printf("}\n");
    return sequential.failures + concurrent.failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve") return serve();
    if (mode == "client" && argc == 5)
        return client(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: http serve | http client URL REQUESTS CALLERS\n");
    return 2;
}
