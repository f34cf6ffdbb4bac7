/*
 * Makes one time-limited request for a URL's first byte and keeps only the Content-Disposition of
 * the final answer. The handle sends the same headers as a block request and uses the probe's
 * limits, certificates and proxy. The body callback refuses data, and the progress callback polls
 * the caller's stop function.
 */
#include "download/name_probe.h"

#include "download/common/block_request.h"
#include "net/easy_handle.h"

namespace quillmoor {

namespace {

// Headers longer than this, over every answer (redirects included), are not read to their end.
constexpr std::size_t longest_head = 64 * 1024;

// The body is not wanted: the first byte of it ends the request.
std::size_t on_body(char*, std::size_t, std::size_t, void*) {
    return 0;
}

int on_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& asked = *static_cast<const std::function<bool()>*>(stop);
    // A nonzero return makes curl abort the request; an empty stop function never aborts it.
    return asked && asked() ? 1 : 0;
}

} // namespace

std::string probe_content_disposition(const std::string& url, const std::string& ca_file,
                                      const ProxySetting& proxy,
                                      const std::function<bool()>& stop) {
    EasyHandle easy(make_curl_easy(), longest_head);
    CURL* e = easy.get();
    if (!easy.ready()) {
        return {};
    }
    // Asking for bytes=0-0 lets a range-capable server answer 206 with a single byte.
    for (const RequestHeader& header : block_request_headers({}, "bytes=0-0")) {
        (void)easy.add_request_header(header.name, header.value); // one that cannot go is left out
    }
    const bool ready =
        easy.set_request_options() && easy.set_request_limits(name_probe_ms, name_probe_ms) &&
        easy.set_tls(ca_file) && easy.set_proxy(proxy) &&
        curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK && easy.send_request_headers() &&
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, name_probe_ms) == CURLE_OK &&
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
    // on_body refuses the first body byte, so curl ends with CURLE_WRITE_ERROR once all headers
    // are in; that counts as whole, as does CURLE_OK for an empty body.
    const bool headers_whole = result == CURLE_OK || result == CURLE_WRITE_ERROR;
    if (!headers_whole || easy.headers().over_bound() || (status != 200 && status != 206)) {
        return {};
    }
    return easy.headers().answer().disposition;
}

} // namespace quillmoor
