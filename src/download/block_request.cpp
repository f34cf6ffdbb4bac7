#include "download/block_request.h"

#include "text/ascii.h"

#include <algorithm>

namespace quillmoor {

namespace {

bool has_control_byte(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

std::array<RequestHeader, 7> block_request_headers(std::string_view referer,
                                                   std::string_view range_value) {
    return {{{"Referer", referer},
             {"Accept", "*/*"},
             {"User-Agent", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"},
             {"Range", range_value},
             {"Content-Type", "application/octet-stream"},
             {"Pragma", "no-cache"},
             {"Cache-Control", "no-cache"}}};
}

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

bool set_request_options(CURL* easy) {
    bool ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
    // http and https only, for the first request and for every redirect.
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                                static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    // Direct, and no proxy from http_proxy and the like, until the caller's proxy setting
    // (set_proxy_options) says otherwise.
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK;
    // Only a size: curl may keep a smaller buffer than asked for, and the transfer still works.
    (void)curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024L);
    return ok;
}

bool set_request_limits(CURL* easy, int connect_ms, int no_progress_ms) {
    bool ok = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(std::max(connect_ms, 1))) == CURLE_OK;
    // Under 1 KB a second for that long counts as no progress: a server that drips a byte now and
    // then would otherwise hold a block for its whole time limit (10 ms a byte: hours for large
    // blocks). No capped link that is of any use runs that slowly.
    ok = ok &&
         curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, low_speed_bytes_per_second) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                                static_cast<long>(std::max((no_progress_ms + 999) / 1000, 1))) ==
                   CURLE_OK;
    return ok;
}

bool header_name_is(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           starts_with_ignoring_ascii_case(line, name);
}

std::string_view trim_header_text(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view reason_phrase_of(std::string_view status_line) {
    const std::size_t code = status_line.find(' ');
    if (code == std::string_view::npos) {
        return {};
    }
    const std::size_t reason = status_line.find(' ', code + 1);
    if (reason == std::string_view::npos) {
        return {};
    }
    return trim_header_text(status_line.substr(reason + 1));
}

} // namespace quillmoor
