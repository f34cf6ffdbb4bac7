// The request object over libcurl's multi interface: one easy handle and one loop live as long
// as the object, so every block of every transfer reuses the same connection. A request whose
// options curl refuses ends at send as a failed request (status 0, nothing received).
#include "download/one/request_object.h"

#include "base/steady_clock.h"

#include "download/common/transfer_failure.h"
#include "net/easy_handle.h"
#include "net/header_reader.h"
#include "net/multi_loop.h"
#include "net/url_encoding.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace quillmoor {
namespace {

constexpr std::size_t body_reserve = 256 * 1024; // the largest block is 255 KB
constexpr std::size_t body_limit = 32 * 1024 * 1024;

class CurlRequestObject final : public RequestObject {
public:
    explicit CurlRequestObject(CurlEasy easy);
    ~CurlRequestObject() override { detach(); }
    CurlRequestObject(const CurlRequestObject&) = delete;
    CurlRequestObject& operator=(const CurlRequestObject&) = delete;

    void open(std::string_view method, std::string_view url, bool async) override;
    void setRequestHeader(std::string_view name, std::string_view value) override;
    void send() override;
    int readyState() override { return ready_state_; }
    bool waitForResponse(int ms) override;
    void abort() override;
    int status() override { return status_; }
    Text statusText() override { return Text(easy_.headers().answer().reason); }
    const Bytes& responseBody() override { return body_; }
    Text getResponseHeader(std::string_view name) override;
    void setTimeouts(int connect_ms, int no_progress_ms) override;
    void setCaFile(const std::string& path) override;
    void setProxy(const ProxySetting& proxy) override;
    bool timedOut() override { return timed_out_; }
    TransferFailure failureReason() override { return failure_; }

    // Whether the loop was made and curl took the options every request needs.
    bool ready() const { return easy_.ready() && loop_.ready() && options_taken_; }

private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    void clear_answer();
    void detach();
    void fail_request();
    bool check_done();
    bool set_method();

    EasyHandle easy_; // keeps the raw header block for getResponseHeader
    MultiLoop loop_;  // after easy_: it detaches the handle before the handle goes
    bool attached_ = false;
    bool options_taken_ = false; // the options every request needs
    bool limits_taken_ = false;  // whether curl took the last setTimeouts
    bool tls_taken_ = false;     // whether curl took the certificate options
    bool proxy_taken_ = false;   // whether curl took the proxy options
    bool method_taken_ = false;  // whether curl took method_
    int ready_state_ = 0;        // 0 unsent, 1 opened, 2 sent, 4 complete
    std::string last_url_;
    bool url_taken_ = false; // whether curl accepted last_url_
    std::string method_;

    int status_ = 0;
    Bytes body_;
    bool body_too_long_ = false;
    bool timed_out_ = false;
    TransferFailure failure_;
};

CurlRequestObject::CurlRequestObject(CurlEasy easy) : easy_(std::move(easy), 0, true) {
    CURL* e = easy_.get();
    bool ok = easy_.ready();
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlRequestObject::on_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
    options_taken_ = ok && easy_.set_request_options();
    body_.reserve(body_reserve);
    setTimeouts(default_connect_limit_ms, default_no_progress_limit_ms);
    setCaFile({});
    setProxy({});
}

void CurlRequestObject::setProxy(const ProxySetting& proxy) {
    proxy_taken_ = easy_.set_proxy(proxy);
}

void CurlRequestObject::setCaFile(const std::string& path) {
    tls_taken_ = easy_.set_tls(path);
}

void CurlRequestObject::setTimeouts(int connect_ms, int no_progress_ms) {
    limits_taken_ = easy_.set_request_limits(connect_ms, no_progress_ms);
}

void CurlRequestObject::clear_answer() {
    status_ = 0;
    easy_.start_request(); // the answer's header and libcurl's words
    body_.clear();
    if (body_.capacity() > 4 * body_reserve) {
        Bytes().swap(body_); // give back what an oversized answer took
        body_.reserve(body_reserve);
    }
    body_too_long_ = false;
    timed_out_ = false;
    failure_ = {};
}

void CurlRequestObject::detach() {
    if (attached_) {
        loop_.remove(easy_.get());
        attached_ = false;
    }
}

// Ends the request in flight as one that failed: status 0, nothing received.
void CurlRequestObject::fail_request() {
    detach();
    clear_answer();
    ready_state_ = 4;
}

// The method's options, from a plain GET on: HEAD asks for no body, any other but GET is sent
// as it is named.
bool CurlRequestObject::set_method() {
    CURL* e = easy_.get();
    bool ok = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOBODY, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (method_ == "HEAD") {
        ok = ok && curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (method_ != "GET") {
        ok = ok && curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str()) == CURLE_OK;
    }
    return ok;
}

void CurlRequestObject::open(std::string_view method, std::string_view url, bool) {
    detach();
    clear_answer();
    easy_.clear_request_headers();
    ready_state_ = 0;
    if (method != method_ || !method_taken_) {
        method_.assign(method);
        method_taken_ = set_method();
    }
    if (url != last_url_) {
        last_url_.assign(url);
        // Unsafe bytes (space, control bytes, code page 936 text) travel as %XX.
        url_taken_ = curl_easy_setopt(easy_.get(), CURLOPT_URL,
                                      encode_unsafe_url_bytes(url).c_str()) == CURLE_OK;
        if (!url_taken_) {
            last_url_.clear();
        }
    }
    ready_state_ = 1;
}

void CurlRequestObject::setRequestHeader(std::string_view name, std::string_view value) {
    if (ready_state_ != 1) {
        return;
    }
    // A header that cannot be sent (a control byte, a colon in its name) is left out.
    (void)easy_.add_request_header(name, value);
}

void CurlRequestObject::send() {
    if (ready_state_ != 1) {
        return;
    }
    const bool headers_taken = easy_.send_request_headers();
    if (!headers_taken || !url_taken_ || !method_taken_ || !limits_taken_ || !tls_taken_ ||
        !proxy_taken_ || loop_.add(easy_.get(), this) != CURLM_OK) {
        ready_state_ = 4; // a failed request: status 0, nothing received
        return;
    }
    attached_ = true;
    ready_state_ = 2;
    // Starts connecting; does not wait.
    if (loop_.perform() != CURLM_OK) {
        fail_request();
        return;
    }
    check_done();
}

bool CurlRequestObject::check_done() {
    while (const std::optional<FinishedTransfer> finished = loop_.next_finished()) {
        if (finished->owner != this) {
            continue;
        }
        const CURLcode result = finished->result;
        detach();
        ready_state_ = 4;
        if (result == CURLE_OK || body_too_long_) {
            long code = 0;
            if (curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
                clear_answer(); // an answer without a status is no answer
                return true;
            }
            status_ = static_cast<int>(code);
            if (body_too_long_) {
                body_.clear(); // status and headers stay: the answer was too long to keep
            }
        } else {
            TransferFailure failure = transfer_failure_of(easy_, result);
            clear_answer();
            timed_out_ = result == CURLE_OPERATION_TIMEDOUT;
            failure_ = std::move(failure);
        }
        return true;
    }
    return false;
}

bool CurlRequestObject::waitForResponse(int ms) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(ms, 0));
    while (attached_) {
        if (loop_.perform() != CURLM_OK) {
            fail_request();
            break;
        }
        if (check_done()) {
            break;
        }
        // The wait hook may abort this request.
        const MultiLoop::Wait wait = loop_.wait(deadline, [this] { return !attached_; });
        if (wait == MultiLoop::Wait::failed) {
            fail_request();
            break;
        }
        if (wait != MultiLoop::Wait::waited) {
            break;
        }
    }
    return ready_state_ == 4;
}

void CurlRequestObject::abort() {
    detach();
    clear_answer();
    ready_state_ = 0;
}

Text CurlRequestObject::getResponseHeader(std::string_view name) {
    // The raw block, each line ended by CRLF; its first line is the status line.
    std::string_view rest = easy_.headers().answer().raw;
    const std::size_t status_end = rest.find('\n');
    rest = status_end == std::string_view::npos ? std::string_view() : rest.substr(status_end + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (header_name_is(line, name)) {
            return Text(trim_header_text(line.substr(name.size() + 1)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return {};
}

std::size_t CurlRequestObject::on_body(char* data, std::size_t size, std::size_t count,
                                       void* self) {
    auto& object = *static_cast<CurlRequestObject*>(self);
    const std::size_t n = size * count;
    if (object.body_.size() + n > body_limit) {
        object.body_too_long_ = true;
        return 0; // ends the transfer
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    object.body_.insert(object.body_.end(), bytes, bytes + n);
    return n;
}

} // namespace

std::shared_ptr<RequestObject> create_request_object() {
    CurlEasy easy = make_curl_easy();
    if (!easy) {
        return nullptr;
    }
    auto object = std::make_shared<CurlRequestObject>(std::move(easy));
    if (!object->ready()) {
        return nullptr;
    }
    return object;
}

} // namespace quillmoor
