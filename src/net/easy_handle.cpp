#include "net/easy_handle.h"

#include "net/tls_options.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quillmoor {

namespace {

bool has_control_byte(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

bool request_header_line(std::string& line, std::string_view name, std::string_view value) {
    if (name.empty() || has_control_byte(name) || has_control_byte(value) ||
        name.find(':') != std::string_view::npos) {
        return false;
    }
    line.assign(name);
    if (value.empty()) {
        line += ';';
    } else {
        line += ": ";
        line += value;
    }
    return true;
}

EasyHandle::EasyHandle(CurlEasy easy, std::size_t header_bound, bool keep_raw)
    : easy_(std::move(easy)), reader_(header_bound, keep_raw) {
    CURL* e = easy_.get();
    ready_ = e != nullptr &&
             curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &EasyHandle::on_header) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_) == CURLE_OK;
}

void EasyHandle::start_request() {
    reader_.reset();
    error_[0] = '\0';
}

bool EasyHandle::set_request_options() {
    CURL* e = easy_.get();
    bool ok = curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
    // http and https only, for the first request and for every redirect.
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                                static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    // Direct, and no proxy from http_proxy and the like, until the caller's proxy setting
    // (set_proxy) says otherwise.
    ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
    // Only a size: curl may keep a smaller buffer than asked for, and the transfer still works.
    (void)curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024L);
    return ok;
}

bool EasyHandle::set_request_limits(int connect_ms, int no_progress_ms) {
    CURL* e = easy_.get();
    bool ok = curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(std::max(connect_ms, 1))) == CURLE_OK;
    // Under 1 KB a second for that long counts as no progress: a server that drips a byte now and
    // then would otherwise hold a block for its whole time limit (10 ms a byte: hours for large
    // blocks). No capped link that is of any use runs that slowly.
    ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, low_speed_bytes_per_second) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                                static_cast<long>(std::max((no_progress_ms + 999) / 1000, 1))) ==
                   CURLE_OK;
    return ok;
}

bool EasyHandle::set_tls(const std::string& ca_file) {
    return set_tls_options(easy_.get(), ca_file);
}

bool EasyHandle::set_proxy(const ProxySetting& proxy) {
    proxy_ = proxy;
    return set_proxy_options(easy_.get(), proxy_);
}

bool EasyHandle::join_share(CURLSH* share) {
    return share == nullptr || curl_easy_setopt(easy_.get(), CURLOPT_SHARE, share) == CURLE_OK;
}

bool EasyHandle::set_header_list(CurlSlist list) {
    header_list_ = std::move(list);
    return curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, header_list_.get()) == CURLE_OK;
}

bool EasyHandle::add_request_header(std::string_view name, std::string_view value) {
    if (request_count_ == request_lines_.size()) {
        request_lines_.emplace_back();
    }
    if (!request_header_line(request_lines_[request_count_], name, value)) {
        return false;
    }
    ++request_count_;
    return true;
}

bool EasyHandle::send_request_headers() {
    request_nodes_.resize(request_count_);
    for (std::size_t i = 0; i < request_count_; ++i) {
        request_nodes_[i].data = request_lines_[i].data();
        request_nodes_[i].next = i + 1 < request_count_ ? &request_nodes_[i + 1] : nullptr;
    }
    return curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER,
                            request_count_ > 0 ? request_nodes_.data() : nullptr) == CURLE_OK;
}

ProxyFailure EasyHandle::proxy_failure(CURLcode result) const {
    return proxy_failure_of(easy_.get(), result, error_, proxy_);
}

long EasyHandle::verify_result() const {
    long verify = 0;
    return curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK ? verify
                                                                                          : 0;
}

std::size_t EasyHandle::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& handle = *static_cast<EasyHandle*>(self);
    const std::size_t n = size * count;
    const HeaderLine line = handle.reader_.take(std::string_view(data, n));
    if (line == HeaderLine::status) {
        // curl has read this status line before handing it over: the code it reports is the
        // one its own steps (redirects, a proxy's CONNECT) act on, so the users' steps take it.
        long code = 0;
        handle.reader_.set_status(
            curl_easy_getinfo(handle.easy_.get(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK
                ? static_cast<int>(code)
                : 0);
    }
    const bool go_on = line != HeaderLine::over_bound;
    if (handle.hook_ && !handle.hook_(line)) {
        return 0;
    }
    return go_on ? n : 0;
}

} // namespace quillmoor
