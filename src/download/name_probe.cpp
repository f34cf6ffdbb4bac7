#include "download/name_probe.h"

#include "download/block_request.h"
#include "net/curl_handles.h"
#include "net/tls_options.h"

namespace quillmoor {

namespace {

constexpr std::size_t longest_head = 64 * 1024;

struct HeadReading {
    std::size_t bytes = 0;
    std::string disposition; // of the answer being read; a redirect's is dropped
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* out) {
    auto& head = *static_cast<HeadReading*>(out);
    const std::size_t n = size * count;
    head.bytes += n;
    if (head.bytes > longest_head) {
        return 0;
    }
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        head.disposition.clear(); // a new answer begins (after a redirect)
    } else if (header_name_is(line, "Content-Disposition")) {
        head.disposition = trim_header_text(line.substr(line.find(':') + 1));
    }
    return n;
}

// The body is not wanted: the first byte of it ends the request.
std::size_t on_body(char*, std::size_t, std::size_t, void*) {
    return 0;
}

int on_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& asked = *static_cast<const std::function<bool()>*>(stop);
    return asked && asked() ? 1 : 0;
}

} // namespace

std::string probe_content_disposition(const std::string& url, const std::string& ca_file,
                                      const ProxySetting& proxy,
                                      const std::function<bool()>& stop) {
    const CurlEasy easy = make_curl_easy();
    CURL* e = easy.get();
    if (e == nullptr) {
        return {};
    }
    CurlSlist headers;
    std::string line;
    for (const RequestHeader& header : block_request_headers({}, "bytes=0-0")) {
        if (request_header_line(line, header.name, header.value) && !headers.append(line)) {
            return {};
        }
    }
    HeadReading head;
    const bool ready = set_request_options(e) &&
                       set_request_limits(e, name_probe_ms, name_probe_ms) &&
                       set_tls_options(e, ca_file) && set_proxy_options(e, proxy) &&
                       curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                       curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                       curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, name_probe_ms) == CURLE_OK &&
                       curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
                       curl_easy_setopt(e, CURLOPT_HEADERDATA, &head) == CURLE_OK &&
                       curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
                       curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
                       curl_easy_setopt(e, CURLOPT_XFERINFODATA, &stop) == CURLE_OK &&
                       curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!ready) {
        return {};
    }
    const CURLcode result = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    const bool headers_whole = result == CURLE_OK || result == CURLE_WRITE_ERROR;
    if (!headers_whole || head.bytes > longest_head || (status != 200 && status != 206)) {
        return {};
    }
    return head.disposition;
}

} // namespace quillmoor
