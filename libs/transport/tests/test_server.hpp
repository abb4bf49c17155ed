#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the client tests: each accepted
// connection runs the test's handler on a thread of its own, which reads the
// requests and writes whatever bytes the test wants (truncated bodies,
// stalls, resets). Stopping the server ends every handler's waits.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvane_transport::testing {

struct SeenRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in wire order
    std::string body;
    std::string head;  // the raw head, request line included
};

class TestServer;

class Connection {
  public:
    Connection(int fd, TestServer& server) : fd_(fd), server_(server) {}
    // The next request, or nothing when the peer closed or the server stopped.
    std::optional<SeenRequest> read_request();
    bool write(std::string_view bytes);
    // A full answer with Content-Length.
    bool answer(int status, std::string_view body, std::string_view content_type = "",
                std::string_view extra_headers = "");
    // Waits until the peer closes or the server stops.
    void hold();
    // Closes with a TCP reset instead of an orderly end.
    void reset();

  private:
    bool fill();
    int fd_;
    TestServer& server_;
    std::string buffer_;
};

class TestServer {
  public:
    using Handler = std::function<void(Connection&)>;
    explicit TestServer(Handler handler);
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer();

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    uint16_t port() const { return port_; }
    int connections() const { return accepted_.load(); }
    bool stopping() const { return stop_.load(); }

    // A handler answering every request of a connection with `respond`.
    static Handler each_request(std::function<void(Connection&, const SeenRequest&)> respond);

  private:
    void accept_loop();
    Handler handler_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;
};

}  // namespace orvane_transport::testing
