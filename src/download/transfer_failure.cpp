#include "download/transfer_failure.h"

#include <cstring>

namespace quillmoor {

std::string transfer_failure_text(CURLcode result, const char* error_buffer) {
    std::string what;
    switch (result) {
    case CURLE_OK:
        return {};
    case CURLE_COULDNT_CONNECT:
        what = "connection refused or unreachable";
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        what = "host name not found";
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        what = "connection reset or broken";
        break;
    case CURLE_GOT_NOTHING:
        what = "the server closed the connection without an answer";
        break;
    case CURLE_PARTIAL_FILE:
        what = "the body was shorter than announced";
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        what = "too many redirects (a redirect loop)";
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // libcurl reports an answer without an HTTP status line under this code too.
        what = error_buffer != nullptr && std::strstr(error_buffer, "HTTP/0.9") != nullptr
                   ? "malformed answer (no HTTP status line)"
                   : "unsupported address or redirect target (only http and https are followed)";
        break;
    case CURLE_URL_MALFORMAT:
        what = "malformed address";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        what = "malformed answer";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        what = "timed out";
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        what = "TLS handshake or certificate check failed";
        break;
    default:
        what = curl_easy_strerror(result);
        break;
    }
    if (error_buffer != nullptr && error_buffer[0] != '\0') {
        std::string detail = error_buffer;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
            detail.pop_back();
        }
        what += " (" + detail + ")";
    }
    return what;
}

} // namespace quillmoor
