/*
 * Runs one HTTP range request at a time over a curl easy handle that the constructor sets up once.
 * Before each request, prepare resets the per-request state and sets the URL, the Range header and
 * a timeout scaled to the block. During the request, on_header records the status, Content-Range,
 * validators and redirects, and ends any answer other than 206, 416, an interim answer or a
 * followed redirect. on_body hands each body chunk to the sink. Under a rate limit, each chunk
 * waits for a turn granted by resume, and set_rate_limit fits timeouts and the chunk size to the
 * connection's share.
 */
#include "download/private/transfer_connection.h"

#include "download/block_checks.h"
#include "download/block_request.h"
#include "download/transfer_failure.h"
#include "net/tls_options.h"

#include <algorithm>
#include <cmath>

namespace quillmoor {

TransferConnection::TransferConnection(int index, BodySink sink, int connect_ms, int no_progress_ms,
                                       const std::string& ca_file, CURLSH* share,
                                       const ProxySetting& proxy)
    : index_(index), sink_(std::move(sink)), easy_(make_curl_easy()), proxy_(proxy),
      ms_per_byte_(block_ms_per_byte) {
    CURL* e = easy_.get();
    if (e == nullptr) {
        return;
    }
    // options_set_ is true only when every option took: the && chain stops at the first one curl
    // refuses. A null share handle is simply not set.
    options_set_ = curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_) == CURLE_OK &&
                   set_request_options(e) && set_request_limits(e, connect_ms, no_progress_ms) &&
                   set_tls_options(e, ca_file) && set_proxy_options(e, proxy_) &&
                   (share == nullptr || curl_easy_setopt(e, CURLOPT_SHARE, share) == CURLE_OK);
}

long TransferConnection::verify_result() const {
    long verify = 0;
    // A failed query reads as 0.
    return curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK ? verify
                                                                                          : 0;
}

TransferFailure TransferConnection::failure(CURLcode result) const {
    return transfer_failure_of(easy_.get(), result, error_, proxy_);
}

bool TransferConnection::set_rate_limit(RateLimit* limit, double share) {
    limit_ = limit;
    // Example: a share of 40000 B/s gives slowest 10000 and ceil(1000/10000) = 1 ms per byte,
    // raised to block_ms_per_byte if that is larger. A share under 4 B/s gives slowest 1, so 1000
    // ms per byte.
    const double slowest = std::max(share / 4, 1.0);
    ms_per_byte_ =
        std::max(static_cast<std::int64_t>(std::ceil(1000.0 / slowest)), block_ms_per_byte);
    // curl's low-speed abort never asks for more than a quarter of the share, so a connection held
    // to its share is not dropped as stalled.
    const auto low_speed = std::min(static_cast<long>(slowest), low_speed_bytes_per_second);
    // A quarter of a second of its share at most: every connection gets its turns often enough
    // that its rate, measured over a second, shows its share.
    const auto chunk =
        std::clamp(static_cast<long>(share / 4), 1024L, static_cast<long>(CURL_MAX_WRITE_SIZE));
    return curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_LIMIT, low_speed) == CURLE_OK &&
           curl_easy_setopt(easy_.get(), CURLOPT_BUFFERSIZE, chunk) == CURLE_OK;
}

void TransferConnection::resume() {
    // A turn granted while nothing is paused is kept for the next chunk, which then passes without
    // pausing.
    granted_ = true;
    if (held_) {
        held_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
}

bool TransferConnection::prepare(const std::string& url, const Text& referer, std::int64_t first,
                                 std::int64_t end) {
    url_ = url;
    first_ = first;
    end_ = end;
    status_ = 0;
    has_location_ = false;
    ended_after_header_ = false;
    reason_.clear();
    content_range_.clear();
    identity_ = {};
    body_bytes = 0;
    body_checked = false;
    answer_last = -1;
    refused_body = false;
    version_step = VersionStep::write;
    error_[0] = '\0';
    chunks_ = 0;
    held_ = false;
    granted_ = false;
    CurlSlist headers;
    // HTTP ranges are inclusive: first 0 and end 1024 give "bytes=0-1023", so end must be above
    // first.
    const std::string range = "bytes=" + std::to_string(first) + "-" + std::to_string(end - 1);
    std::string line;
    for (const RequestHeader& header : block_request_headers(referer, range)) {
        // Headers that request_header_line does not produce a line for are skipped; only a failed
        // append fails prepare.
        if (request_header_line(line, header.name, header.value) && !headers.append(line)) {
            return false;
        }
    }
    // The list is kept in the object because curl reads it during the transfer, not when the
    // option is set.
    headers_ = std::move(headers);
    CURL* e = easy_.get();
    // The same time per byte of block as the one-connection transfer's blocks, or what a
    // limit's share needs.
    const auto limit =
        static_cast<long>(std::min<std::int64_t>((end - first) * ms_per_byte_, 24LL * 3600 * 1000));
    return curl_easy_setopt(e, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
           curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK &&
           curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limit) == CURLE_OK;
}

std::size_t TransferConnection::on_body(char* data, std::size_t size, std::size_t count,
                                        void* self) {
    auto& c = *static_cast<TransferConnection*>(self);
    const std::size_t n = size * count;
    if (c.limit_ != nullptr) {
        if (!c.granted_) {
            c.held_ = true;
            return CURL_WRITEFUNC_PAUSE; // curl keeps the chunk and hands it over on resume
        }
        // One grant admits one chunk: clearing it makes the next chunk pause until resume is
        // called again.
        c.granted_ = false;
        c.limit_->take(static_cast<std::int64_t>(n), SteadyClock::now());
    }
    ++c.chunks_;
    // Returning fewer bytes than given makes curl end the transfer with a write error;
    // refused_body records that the sink, not the network, ended it.
    if (!c.sink_(c, data, n)) {
        c.refused_body = true;
        return 0;
    }
    return n;
}

std::size_t TransferConnection::on_header(char* data, std::size_t size, std::size_t count,
                                          void* self) {
    auto& c = *static_cast<TransferConnection*>(self);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim 1xx): forget the previous one.
        c.content_range_.clear();
        c.identity_ = {};
        c.has_location_ = false;
        c.reason_.assign(reason_phrase_of(line));
        // curl has read this status line before handing it over: its code is the answer's.
        long code = 0;
        c.status_ = curl_easy_getinfo(c.easy_.get(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK
                        ? static_cast<int>(code)
                        : 0;
    } else if (header_name_is(line, "Content-Range") && c.content_range_.empty()) {
        // 14 skips "Content-Range:". Only the answer's first such header is kept, since each
        // status line clears it.
        c.content_range_.assign(trim_header_text(line.substr(14)));
    } else if (header_name_is(line, "Location")) {
        c.has_location_ = true;
    } else if (header_name_is(line, "ETag") || header_name_is(line, "Last-Modified")) {
        c.identity_.take_header_line(line);
    } else if (trim_header_text(line).empty()) {
        // The end of an answer's header. A redirect with a Location is followed, an interim
        // answer is followed by the real one; any other answer but 206 and 416 ends here.
        const bool followed = c.status_ >= 300 && c.status_ < 400 && c.has_location_;
        // Codes below 200 are interim and read on. Returning 0 aborts before any body, and
        // ended_after_header_ marks that stop as chosen.
        if (c.status_ >= 200 && !followed && c.status_ != 206 && c.status_ != 416) {
            c.ended_after_header_ = true;
            return 0;
        }
    }
    return n;
}

} // namespace quillmoor
