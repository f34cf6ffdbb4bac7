#include "download/several/transfer_connection.h"

#include "download/common/block_checks.h"
#include "download/common/block_request.h"
#include "download/common/transfer_failure.h"

#include <algorithm>
#include <cmath>

namespace quillmoor {

TransferConnection::TransferConnection(int index, BodySink sink, int connect_ms, int no_progress_ms,
                                       const std::string& ca_file, CURLSH* share,
                                       const ProxySetting& proxy)
    : index_(index), sink_(std::move(sink)), ms_per_byte_(block_ms_per_byte) {
    CURL* e = easy_.get();
    if (!easy_.ready()) {
        return;
    }
    easy_.set_header_hook([this](HeaderLine line) { return on_header(line); });
    options_set_ = curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK &&
                   easy_.set_request_options() &&
                   easy_.set_request_limits(connect_ms, no_progress_ms) && easy_.set_tls(ca_file) &&
                   easy_.set_proxy(proxy) && easy_.join_share(share);
}

long TransferConnection::verify_result() const {
    return easy_.verify_result();
}

TransferFailure TransferConnection::failure(CURLcode result) const {
    return transfer_failure_of(easy_, result);
}

bool TransferConnection::set_rate_limit(RateLimit* limit, double share) {
    limit_ = limit;
    const double slowest = std::max(share / 4, 1.0);
    ms_per_byte_ =
        std::max(static_cast<std::int64_t>(std::ceil(1000.0 / slowest)), block_ms_per_byte);
    const auto low_speed = std::min(static_cast<long>(slowest), low_speed_bytes_per_second);
    // A quarter of a second of its share at most: every connection gets its turns often enough
    // that its rate, measured over a second, shows its share.
    const auto chunk =
        std::clamp(static_cast<long>(share / 4), 1024L, static_cast<long>(CURL_MAX_WRITE_SIZE));
    return curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_LIMIT, low_speed) == CURLE_OK &&
           curl_easy_setopt(easy_.get(), CURLOPT_BUFFERSIZE, chunk) == CURLE_OK;
}

void TransferConnection::resume() {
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
    easy_.start_request();
    ended_after_header_ = false;
    body_bytes = 0;
    body_checked = false;
    answer_last = -1;
    refused_body = false;
    version_step = VersionStep::write;
    chunks_ = 0;
    held_ = false;
    granted_ = false;
    const std::string range = "bytes=" + std::to_string(first) + "-" + std::to_string(end - 1);
    easy_.clear_request_headers();
    for (const RequestHeader& header : block_request_headers(referer, range)) {
        (void)easy_.add_request_header(header.name, header.value); // one that cannot go is left out
    }
    CURL* e = easy_.get();
    // The same time per byte of block as the one-connection transfer's blocks, or what a
    // limit's share needs.
    const auto limit =
        static_cast<long>(std::min<std::int64_t>((end - first) * ms_per_byte_, 24LL * 3600 * 1000));
    return curl_easy_setopt(e, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
           easy_.send_request_headers() &&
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
        c.granted_ = false;
        c.limit_->take(static_cast<std::int64_t>(n), SteadyClock::now());
    }
    ++c.chunks_;
    if (!c.sink_(c, data, n)) {
        c.refused_body = true;
        return 0;
    }
    return n;
}

// The end of an answer's header. A redirect with a Location is followed, an interim answer is
// followed by the real one; any other answer but 206 and 416 ends here.
bool TransferConnection::on_header(HeaderLine line) {
    if (line != HeaderLine::end) {
        return true;
    }
    const AnswerHead& answer = easy_.headers().answer();
    const int status = answer.status;
    const bool followed = status >= 300 && status < 400 && answer.has_location;
    if (status >= 200 && !followed && status != 206 && status != 416) {
        ended_after_header_ = true;
        return false;
    }
    return true;
}

} // namespace quillmoor
