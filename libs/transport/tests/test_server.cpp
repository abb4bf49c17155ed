/*
 * Runs a small loopback server whose behaviour is set by the handler each test supplies. One
 * thread accepts connections and starts a worker for each, which hands the handler a Connection
 * that parses requests and sends raw bytes. Waits for input poll in 20 ms steps and look at the
 * stop flag between them, so the destructor can end them and join the threads. Sockets are closed
 * only there, after the workers are done.
 */
#include "test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace orvane_transport::testing {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// Adds whatever one recv yields to buffer_, so callers loop until they have enough. False means
// the peer closed, the read failed or the server is stopping.
bool Connection::fill() {
    char buf[65536];
    while (!server_.stopping()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
    }
    return false;
}

std::optional<SeenRequest> Connection::read_request() {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    SeenRequest req;
    // Keeps the line break of the last header, so the loop below finds an end for every line.
    // Bytes past the blank line stay in buffer_ for the body or the next request.
    req.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    size_t line_end = req.head.find("\r\n");
    const std::string line = req.head.substr(0, line_end);
    // For "GET /s HTTP/1.1", a is 3 and b is 6, so the target is the two characters from position
    // 4.
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    req.method = line.substr(0, a);
    req.target = line.substr(a + 1, b - a - 1);
    // Stays 0 without a Content-Length header, which gives an empty body.
    size_t length = 0;
    for (size_t pos = line_end + 2; pos < req.head.size();) {
        const size_t next = req.head.find("\r\n", pos);
        const std::string h = req.head.substr(pos, next - pos);
        const size_t colon = h.find(':');
        std::string value = h.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        req.headers.emplace_back(h.substr(0, colon), value);
        if (lower(h.substr(0, colon)) == "content-length") length = std::stoul(value);
        pos = next + 2;
    }
    while (buffer_.size() < length) {
        if (!fill()) return std::nullopt;
    }
    req.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return req;
}

bool Connection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false result instead of a SIGPIPE that would kill the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool Connection::answer(int status, std::string_view body, std::string_view content_type,
                        std::string_view extra_headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) +
                       " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!content_type.empty()) head += "Content-Type: " + std::string(content_type) + "\r\n";
    // Each extra header must bring its own line break, since the blank line that ends the head
    // follows directly.
    head += std::string(extra_headers) + "\r\n";
    return write(head) && write(body);
}

void Connection::hold() {
    char buf[4096];
    while (!server_.stopping()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
    }
}

void Connection::reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(fd_, SHUT_RDWR);
}

TestServer::TestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, so bind picks a free one and getsockname reads it back for
    // base_url().
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("test server cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
    stop_ = true;
    // The acceptor goes first, so no worker can be added while the list is joined. Closing the
    // descriptors last keeps their numbers from being reused under a running handler.
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& w : workers_)
        w.join();
    for (const int fd : fds_)
        ::close(fd);
    ::close(listen_fd_);
}

void TestServer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        ++accepted_;
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            Connection c(fd, *this);
            // All workers call the same handler object, possibly at once, so state it captures
            // needs its own guard. The shutdown afterwards lets the peer see the end, as the
            // descriptor itself stays open.
            handler_(c);
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

TestServer::Handler TestServer::each_request(
    std::function<void(Connection&, const SeenRequest&)> respond) {
    return [respond = std::move(respond)](Connection& c) {
        while (auto req = c.read_request())
            respond(c, *req);
    };
}

}  // namespace orvane_transport::testing
