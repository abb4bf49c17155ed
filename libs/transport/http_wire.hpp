#pragma once
// The libcurl side of the HTTP client, shared by plain exchanges and event
// streams. Internal to the http module.

#include <curl/curl.h>

#include <array>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/http.hpp"

namespace orvane_transport::http {

// One client's keep-alive pool: connections, name lookups and TLS sessions
// shared by every exchange of the client, from any thread.
struct HttpClient::Pool {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // Easy handles of finished exchanges, reset and kept for the next ones:
    // making a handle costs more than resetting one.
    CURL* take_handle();
    void give_back(CURL* easy);

    // Empty `roots_file`: libcurl's default, the system's root certificates.
    std::string roots_file;

    static std::expected<std::shared_ptr<Pool>, HttpError> make(std::string roots_file);
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool();

  private:
    std::mutex idle_mutex_;
    std::vector<CURL*> idle_;
};

HttpError client_error(std::string message, bool timed_out = false);
// The failure of a request refused before anything was sent.
HttpError refusal(std::string message);

// Lets a request go out once. When a reused keep-alive connection dies
// before any answer byte, libcurl sends the same request again on a fresh
// connection by itself, and it has no switch for that. The
// gateway may have read and acted on the first copy (a code redeemed, a mail
// queued), and the callers keep their own policies for a failed exchange, so
// a second sending of one exchange is aborted and the exchange fails as cut.
class SendOnce {
  public:
    // Set on every easy handle before its transfer starts.
    void arm(CURL* easy);
    // libcurl was about to send the request a second time.
    bool resend_refused() const { return sends_ > 1; }

  private:
    static int before_send(void* self, char*, char*, int, int);
    int sends_ = 0;
};

// The failure of a transfer libcurl ended with `code`: the client's message,
// or the cut connection when a second sending was refused.
HttpError transfer_failure(CURLcode code, const char* errbuf, const SendOnce& once);

// Request header lines in the order added; duplicates are kept.
class HeaderList {
  public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(head_); }

    void add(std::string_view name, std::string_view value);
    // X-Orvane-Client, Accept, then the caller's headers in order. True when
    // the caller named a Content-Type (in any case).
    bool add_request_head(std::string_view client_id, std::string_view accept,
                          const Headers& headers);
    // libcurl would otherwise announce large bodies with "Expect: 100-continue".
    void suppress_expect();
    explicit operator bool() const { return ok_; }
    curl_slist* get() const { return head_; }

  private:
    void append(const std::string& line);
    curl_slist* head_ = nullptr;
    bool ok_ = true;
};

// Settings every request of the client carries: URL, pool, HTTP/1.1, http and
// https only, no redirects, no compression, TLS verified, signals left alone.
void configure_common(CURL* easy, HttpClient::Pool& pool, const std::string& url, char* errbuf);

// The client's message for a failed libcurl call.
std::string curl_message(CURLcode code, const char* errbuf);

// One plain exchange on a fresh easy handle, run on the calling thread.
class Exchange {
  public:
    Exchange(HttpClient::Pool& pool, const std::string& url);
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange();

    explicit operator bool() const { return easy_ != nullptr; }
    HttpError failure() const { return client_error("cannot create an HTTP exchange"); }

    void set_method(std::string_view method, const std::optional<std::string>& body);
    void set_headers(const HeaderList& headers);
    void set_total_timeout_ms(uint64_t ms);
    // Status and whole body, or the client's message.
    std::expected<RawResponse, HttpError> perform();

  private:
    static size_t on_body(char* data, size_t size, size_t count, void* self);

    HttpClient::Pool& pool_;
    CURL* easy_ = nullptr;
    SendOnce once_;
    std::string method_;
    std::string body_;
    bool too_large_ = false;
    char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace orvane_transport::http
