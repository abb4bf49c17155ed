#include "transport/http_wire.hpp"

#include <limits>

#include "base/text.hpp"

namespace orvane_transport::http {

namespace {

void lock_data(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
    static_cast<HttpClient::Pool*>(pool)->locks[data].lock();
}

void unlock_data(CURL*, curl_lock_data data, void* pool) {
    static_cast<HttpClient::Pool*>(pool)->locks[data].unlock();
}

// Tab, visible ASCII, blanks and bytes of UTF-8 text pass; CR, LF, NUL and
// the other controls would split or cut the header line.
bool is_header_value(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos)
            return false;
    }
    return true;
}

HttpError client_error(std::string message, bool timed_out) {
    return HttpError{std::move(message), timed_out, false};
}

HttpError refusal(std::string message) {
    return HttpError{std::move(message), false, true};
}

void SendOnce::arm(CURL* easy) {
    // Called right before each sending of the request, also the one libcurl
    // would make again on a fresh connection.
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, before_send);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
}

int SendOnce::before_send(void* self, char*, char*, int, int) {
    auto* once = static_cast<SendOnce*>(self);
    ++once->sends_;
    return once->resend_refused() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

HttpError transfer_failure(CURLcode code, const char* errbuf, const SendOnce& once) {
    if (code == CURLE_ABORTED_BY_CALLBACK && once.resend_refused()) {
        return client_error("the connection was closed before the answer arrived");
    }
    return client_error(curl_message(code, errbuf), code == CURLE_OPERATION_TIMEDOUT);
}

std::expected<std::shared_ptr<HttpClient::Pool>, HttpError> HttpClient::Pool::make(
    std::string roots_file) {
    auto pool = std::make_shared<Pool>();
    pool->roots_file = std::move(roots_file);
    pool->share = curl_share_init();
    if (pool->share == nullptr) return std::unexpected(client_error("cannot create an HTTP pool"));
    bool ok = curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, lock_data) == CURLSHE_OK &&
              curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, unlock_data) == CURLSHE_OK &&
              curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get()) == CURLSHE_OK;
    for (const auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        ok = ok && curl_share_setopt(pool->share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    if (!ok) return std::unexpected(client_error("cannot configure an HTTP pool"));
    return pool;
}

// Kept handles beyond this many are freed: enough for the callers that run
// at once, bounded whatever a burst was.
constexpr size_t kIdleHandles = 32;

CURL* HttpClient::Pool::take_handle() {
    {
        std::lock_guard lock(idle_mutex_);
        if (!idle_.empty()) {
            CURL* easy = idle_.back();
            idle_.pop_back();
            return easy;
        }
    }
    return curl_easy_init();
}

void HttpClient::Pool::give_back(CURL* easy) {
    // The reset drops every setting, the share included; connections stay in
    // the share's cache.
    curl_easy_reset(easy);
    {
        std::lock_guard lock(idle_mutex_);
        if (idle_.size() < kIdleHandles) {
            idle_.push_back(easy);
            return;
        }
    }
    curl_easy_cleanup(easy);
}

HttpClient::Pool::~Pool() {
    for (CURL* easy : idle_)
        curl_easy_cleanup(easy);
    if (share != nullptr) curl_share_cleanup(share);
}

std::expected<void, HttpError> check_request(std::string_view url, const Headers& headers) {
    const std::string lower = orvane_base::ascii_lower(url.substr(0, 8));
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
        // The URL is not echoed: it may carry credentials.
        return std::unexpected(refusal("only http and https URLs are fetched"));
    }
    // Parsed as the exchange would parse it, so that a URL refused there is
    // known to be refused before anything is sent (a NUL would cut it short).
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return std::unexpected(client_error("out of memory"));
    const bool well_formed =
        url.find('\0') == std::string_view::npos &&
        curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!well_formed) {
        return std::unexpected(refusal(curl_easy_strerror(CURLE_URL_MALFORMAT)));
    }
    for (const auto& [name, value] : headers) {
        // The value is not echoed: it may carry a signature or a token.
        if (!is_token(name)) {
            return std::unexpected(
                refusal("invalid HTTP header name \"" + orvane_base::lossy_utf8(name) + "\""));
        }
        if (!is_header_value(value)) {
            return std::unexpected(refusal("invalid value of HTTP header \"" + name +
                                           "\": it holds CR, LF, NUL or another control"));
        }
    }
    return {};
}

void HeaderList::append(const std::string& line) {
    if (!ok_) return;
    curl_slist* next = curl_slist_append(head_, line.c_str());
    if (next == nullptr) {
        ok_ = false;
        return;
    }
    head_ = next;
}

void HeaderList::add(std::string_view name, std::string_view value) {
    // libcurl drops a header whose value is empty or blanks alone ("Name:" is
    // how a default header is removed); "Name;" sends it with an empty value.
    // Blanks around a value are no part of it to the peer, so that is the same
    // value.
    if (value.find_first_not_of(" \t") == std::string_view::npos) {
        append(std::string(name) + ";");
    } else {
        append(std::string(name) + ": " + std::string(value));
    }
}

bool HeaderList::add_request_head(std::string_view client_id, std::string_view accept,
                                  const Headers& headers) {
    add("X-Orvane-Client", client_id);
    add("Accept", accept);
    bool caller_content_type = false;
    for (const auto& [name, value] : headers) {
        add(name, value);
        caller_content_type |= orvane_base::ascii_iequals(name, "content-type");
    }
    return caller_content_type;
}

void HeaderList::suppress_expect() {
    append("Expect:");
}

void configure_common(CURL* easy, HttpClient::Pool& pool, const std::string& url, char* errbuf) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, pool.share);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    // Worker threads must not receive SIGALRM from name lookups.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!pool.roots_file.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, pool.roots_file.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 64L);
}

std::string curl_message(CURLcode code, const char* errbuf) {
    if (errbuf != nullptr && errbuf[0] != '\0') return errbuf;
    return curl_easy_strerror(code);
}

Exchange::Exchange(HttpClient::Pool& pool, const std::string& url)
    : pool_(pool), easy_(pool.take_handle()) {
    if (easy_ == nullptr) return;
    configure_common(easy_, pool, url, errbuf_);
    once_.arm(easy_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
}

Exchange::~Exchange() {
    if (easy_ != nullptr) pool_.give_back(easy_);
}

void Exchange::set_method(std::string_view method, const std::optional<std::string>& body) {
    method_ = std::string(method);
    if (method_ == "HEAD" && !body) {
        // An answer to HEAD has no body whatever its Content-Length says.
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        return;
    }
    if (body) {
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body->data());
    } else {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
    if (method_ != (body ? "POST" : "GET")) {
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
}

void Exchange::set_headers(const HeaderList& headers) {
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers.get());
}

void Exchange::set_total_timeout_ms(uint64_t ms) {
    const auto cap = static_cast<uint64_t>(std::numeric_limits<long>::max());
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(ms < cap ? ms : cap));
}

size_t Exchange::on_body(char* data, size_t size, size_t count, void* self) {
    auto* exchange = static_cast<Exchange*>(self);
    const size_t n = size * count;
    if (exchange->body_.size() + n > kMaxBodyBytes) {
        exchange->too_large_ = true;
        return 0;  // libcurl ends the exchange with a write error
    }
    exchange->body_.append(data, n);
    return n;
}

std::expected<RawResponse, HttpError> Exchange::perform() {
    const CURLcode code = curl_easy_perform(easy_);
    if (too_large_) {
        return std::unexpected(client_error("the response body is larger than 256 MiB"));
    }
    if (code != CURLE_OK) {
        HttpError error = transfer_failure(code, errbuf_, once_);
        // libcurl reads the URL before it connects: such a request never left.
        error.refused = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
        return std::unexpected(std::move(error));
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return RawResponse{static_cast<uint16_t>(status), std::move(body_)};
}

}  // namespace orvane_transport::http
