// The request object over libcurl's multi interface: one easy handle and one multi handle live
// as long as the object, so every block of every transfer reuses the same connection.
#include "download/request_object.h"

#include "download/block_request.h"
#include "download/transfer_failure.h"
#include "net/curl_handles.h"
#include "net/url_encoding.h"
#include "net/wait_hook.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace quillmoor {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Reserved capacity for the body; clear_answer frees the buffer and reserves this again once a
// past answer grew it past four times this (1 MiB), so a single large answer does not hold memory
// for every later block.
constexpr std::size_t body_reserve = 256 * 1024; // the largest block is 255 KB
// on_body refuses bytes that would take the body past this; check_done then keeps the status but
// empties the body.
constexpr std::size_t body_limit = 32 * 1024 * 1024;
// The wait hook runs at most once per interval, and each poll in waitForResponse is cut short so
// that the next hook call is not late.
constexpr auto hook_interval = std::chrono::milliseconds(20);

// Ready state runs 0 → open → 1 → send → 2 → done → 4; a send that cannot attach jumps straight to
// 4, and abort returns to 0, so open must come again before the next send.
class CurlRequestObject final : public RequestObject {
public:
    CurlRequestObject(CurlEasy easy, CurlMulti multi);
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
    Text statusText() override { return status_text_; }
    const Bytes& responseBody() override { return body_; }
    Text getResponseHeader(std::string_view name) override;
    void setTimeouts(int connect_ms, int no_progress_ms) override;
    bool timedOut() override { return timed_out_; }
    std::string failureReason() override { return failure_reason_; }

private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    void clear_answer();
    void detach();
    bool check_done();

    // Owned for the object's life; easy_ is attached to multi_ only from a successful send until
    // completion, abort, the next open or destruction, as attached_ records.
    CurlEasy easy_;
    CurlMulti multi_;
    bool attached_ = false;
    int ready_state_ = 0; // 0 unsent, 1 opened, 2 sent, 4 complete
    std::string last_url_;
    bool url_taken_ = false; // whether curl accepted last_url_
    // The method last applied to the easy handle; its options are rewritten only when a request
    // asks for a different one.
    std::string method_;
    // Header lines and the list nodes that point at them, kept between requests so that a
    // block's request allocates nothing once they have grown.
    std::vector<std::string> header_lines_;
    // Nodes linked by hand in send, each pointing into a header_lines_ buffer, so no line may
    // change while a request is attached.
    std::vector<curl_slist> header_nodes_;
    // Lines past this count are kept for reuse but not sent.
    std::size_t header_count_ = 0;

    int status_ = 0;
    Text status_text_;
    std::string response_headers_;
    Bytes body_;
    bool body_too_long_ = false;
    bool timed_out_ = false;
    std::string failure_reason_;
    // Curl is given this buffer's address and this object as callback data, which is why the
    // object cannot be copied.
    char error_buffer_[CURL_ERROR_SIZE] = {};
    // Kept across waits, so a new wait may call the hook on its first pass.
    SteadyClock::time_point last_hook_{};
};

// Callbacks and buffers are set once here; later requests only change method, URL and headers.
CurlRequestObject::CurlRequestObject(CurlEasy easy, CurlMulti multi)
    : easy_(std::move(easy)), multi_(std::move(multi)) {
    CURL* e = easy_.get();
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlRequestObject::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlRequestObject::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
    set_request_options(e);
    body_.reserve(body_reserve);
    response_headers_.reserve(4096);
    status_text_.reserve(64);
    setTimeouts(default_connect_limit_ms, default_no_progress_limit_ms);
}

void CurlRequestObject::setTimeouts(int connect_ms, int no_progress_ms) {
    set_request_limits(easy_.get(), connect_ms, no_progress_ms);
}

// Example: after a 20 MiB answer the capacity exceeds 1 MiB, so the buffer is released and 256 KiB
// is reserved again.
void CurlRequestObject::clear_answer() {
    status_ = 0;
    status_text_.clear();
    response_headers_.clear();
    body_.clear();
    if (body_.capacity() > 4 * body_reserve) {
        Bytes().swap(body_); // give back what an oversized answer took
        body_.reserve(body_reserve);
    }
    body_too_long_ = false;
    timed_out_ = false;
    failure_reason_.clear();
    // Emptied so that a failure message left by an earlier request is not reported for this one.
    error_buffer_[0] = '\0';
}

// Safe to call repeatedly; the destructor, open and abort all rely on this.
void CurlRequestObject::detach() {
    if (attached_) {
        curl_multi_remove_handle(multi_.get(), easy_.get());
        attached_ = false;
    }
}

// The async flag is ignored: every request runs through send and waitForResponse. A request still
// attached is dropped first.
void CurlRequestObject::open(std::string_view method, std::string_view url, bool) {
    detach();
    clear_answer();
    header_count_ = 0;
    ready_state_ = 0;
    // Options are reset to a plain GET before the new method is applied, so a former HEAD's NOBODY
    // or a custom verb does not carry over. Example: HEAD then POST sets NOBODY back to 0, then
    // sets CUSTOMREQUEST to "POST".
    if (method != method_) {
        method_.assign(method);
        CURL* e = easy_.get();
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (method_ == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (method_ != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
        }
    }
    if (url != last_url_) {
        last_url_.assign(url);
        // Unsafe bytes (space, control bytes, code page 936 text) travel as %XX.
        url_taken_ = curl_easy_setopt(easy_.get(), CURLOPT_URL,
                                      encode_unsafe_url_bytes(url).c_str()) == CURLE_OK;
        // Forgetting the URL makes the next open with the same URL try curl again instead of
        // skipping it; until then url_taken_ is false and send fails.
        if (!url_taken_) {
            last_url_.clear();
        }
    }
    ready_state_ = 1;
}

// Accepted only between open and send; open resets the count, so the lines are overwritten rather
// than reallocated.
void CurlRequestObject::setRequestHeader(std::string_view name, std::string_view value) {
    if (ready_state_ != 1) {
        return;
    }
    if (header_count_ == header_lines_.size()) {
        header_lines_.emplace_back();
    }
    // A line that request_header_line rejects leaves its slot free for the next header and is not
    // sent.
    if (request_header_line(header_lines_[header_count_], name, value)) {
        ++header_count_;
    }
}

void CurlRequestObject::send() {
    if (ready_state_ != 1) {
        return;
    }
    // Relinked on every send because resize may move the nodes.
    header_nodes_.resize(header_count_);
    for (std::size_t i = 0; i < header_count_; ++i) {
        header_nodes_[i].data = header_lines_[i].data();
        header_nodes_[i].next = i + 1 < header_count_ ? &header_nodes_[i + 1] : nullptr;
    }
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER,
                     header_count_ > 0 ? header_nodes_.data() : nullptr);
    // The request ends as failed without attaching, so waitForResponse returns true at once with
    // status 0.
    if (!url_taken_ || curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
        ready_state_ = 4; // a failed request: status 0, nothing received
        return;
    }
    attached_ = true;
    ready_state_ = 2;
    int running = 0;
    curl_multi_perform(multi_.get(), &running); // starts connecting; does not wait
    // Catches a request that already ended during the first perform.
    check_done();
}

// Returns true once this handle's DONE message is read; it stops at that message and leaves any
// later ones queued.
bool CurlRequestObject::check_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy_.get()) {
            continue;
        }
        const CURLcode result = msg->data.result;
        detach();
        ready_state_ = 4;
        // An oversized body ends in a write error from curl, yet a status was received, so it is
        // reported as an answer rather than a failure.
        if (result == CURLE_OK || body_too_long_) {
            long code = 0;
            curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            status_ = static_cast<int>(code);
            if (body_too_long_) {
                body_.clear(); // status and headers stay: the answer was too long to keep
            }
        } else {
            // The reason is built before clear_answer because clearing empties error_buffer_ and
            // the failure fields.
            const std::string reason = transfer_failure_text(result, error_buffer_);
            clear_answer();
            timed_out_ = result == CURLE_OPERATION_TIMEDOUT;
            failure_reason_ = reason;
        }
        return true;
    }
    return false;
}

// Loops until the request ends, the hook detaches it, or the deadline passes; with ms of 0 or less
// it makes one pass. It also returns true for a send that failed before attaching.
bool CurlRequestObject::waitForResponse(int ms) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(ms, 0));
    while (attached_) {
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        if (check_done()) {
            break;
        }
        auto now = SteadyClock::now();
        if (now - last_hook_ >= hook_interval) {
            last_hook_ = now;
            call_wait_hook(); // may abort this request
            if (!attached_) {
                break;
            }
            now = SteadyClock::now();
        }
        if (now >= deadline) {
            break;
        }
        // One millisecond is added because the cast rounds down: 7.6 ms left gives 7, then 8, so
        // the poll does not wake just early.
        const auto until = std::min(deadline, last_hook_ + hook_interval);
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait), nullptr);
    }
    return ready_state_ == 4;
}

void CurlRequestObject::abort() {
    detach();
    clear_answer();
    ready_state_ = 0;
}

// Searches only the headers of the last answer, since on_header clears earlier ones; the first
// matching line wins, and name.size() + 1 bytes are skipped before trimming.
Text CurlRequestObject::getResponseHeader(std::string_view name) {
    std::string_view rest = response_headers_;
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
    // Example: 16 KiB arriving when the body is 10 bytes short of 32 MiB is refused whole;
    // returning a count other than n makes curl stop the transfer.
    if (object.body_.size() + n > body_limit) {
        object.body_too_long_ = true;
        return 0; // ends the transfer
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    object.body_.insert(object.body_.end(), bytes, bytes + n);
    return n;
}

std::size_t CurlRequestObject::on_header(char* data, std::size_t size, std::size_t count,
                                         void* self) {
    auto& object = *static_cast<CurlRequestObject*>(self);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    // Curl passes each header line separately, including each answer's status line.
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim 1xx): forget the previous one's headers.
        object.response_headers_.clear();
        object.status_text_.assign(reason_phrase_of(line));
        return n;
    }
    object.response_headers_.append(line);
    return n;
}

} // namespace

// Null when either curl handle cannot be made.
std::shared_ptr<RequestObject> create_request_object() {
    CurlEasy easy = make_curl_easy();
    CurlMulti multi = make_curl_multi();
    if (!easy || !multi) {
        return nullptr;
    }
    return std::make_shared<CurlRequestObject>(std::move(easy), std::move(multi));
}

} // namespace quillmoor
