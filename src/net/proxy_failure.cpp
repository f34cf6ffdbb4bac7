/*
 * Works out whether a failed libcurl request failed at its proxy, and puts that failure into
 * words. proxy_failure_of reads the easy handle's effective URL, CONNECT status, SOCKS error and
 * primary port, together with the result code and the error buffer text, and picks one Kind.
 * proxy_failure_text and proxy_message then look up that Kind in a single table of English and
 * Chinese words. A Kind with no row in the table gives empty text.
 */
#include "net/proxy_failure.h"

#include "text/ascii.h"
#include "text/codepage.h"

#include <array>
#include <cstring>
#include <string_view>

namespace quillmoor {

namespace {

using Kind = ProxyFailure::Kind;

// One row for each Kind that has words; any Kind without a row makes words_of return null, and so
// gives no text.
struct KindWords {
    Kind kind;
    std::string_view english; // follows "the proxy ADDRESS "
    std::string_view chinese; // UTF-8, %1 the address
};

// Ties the wording of Kind::silent to the connect limit, so a change to the limit stops the build
// until the words are changed too.
static_assert(proxy_connect_limit_ms == 15 * 1000, "the words of Kind::silent name 15 s");

constexpr std::array<KindWords, 7> kind_words{{
    {Kind::not_found, "could not be found (no such host name)",
     "找不到代理服务器 %1（没有这个主机名）"},
    {Kind::unreachable, "could not be reached (connection refused or unreachable)",
     "无法连接代理服务器 %1"},
    {Kind::refused, "refused the connection to the server", "代理服务器 %1 拒绝连接到目标服务器"},
    {Kind::credentials, "asks for a user name and password it accepts",
     "代理服务器 %1 要求正确的用户名和密码"},
    {Kind::failed, "failed the handshake", "代理服务器 %1 握手失败"},
    {Kind::wrong_protocol,
     "does not answer in the protocol its scheme names (check the scheme: an HTTP proxy is "
     "http://)",
     "代理服务器 %1 的回答不是其协议的回答（请检查代理地址的协议：HTTP 代理写作 http://）"},
    {Kind::silent, "did not complete its handshake within 15 s (check the scheme and the port)",
     "代理服务器 %1 在 15 秒内没有完成握手（请检查代理地址的协议和端口）"},
}};

constexpr std::string_view prefix = "the proxy ";

const KindWords* words_of(Kind kind) {
    for (const KindWords& w : kind_words) {
        if (w.kind == kind) {
            return &w;
        }
    }
    return nullptr;
}

// Any failure, whether the handle, the parse or a missing part, gives an empty string;
// CURLU_NON_SUPPORT_SCHEME lets schemes such as socks5 parse.
std::string part_of(const std::string& url, CURLUPart part, unsigned flags) {
    std::string out;
    CURLU* h = curl_url();
    if (h == nullptr) {
        return out;
    }
    char* value = nullptr;
    if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(h, part, &value, flags) == CURLUE_OK && value != nullptr) {
        out = value;
    }
    curl_free(value);
    curl_url_cleanup(h);
    return out;
}

// The port a request to proxy connects to.
std::string port_of(const std::string& proxy) {
    std::string port = part_of(proxy, CURLUPART_PORT, 0);
    if (port.empty()) {
        // libcurl's default proxy ports.
        port = part_of(proxy, CURLUPART_SCHEME, 0) == "https" ? "443" : "1080";
    }
    return port;
}

// libcurl names the address it failed to connect to: "Failed to connect to HOST port PORT".
// Through a proxy that is the proxy's.
bool names_connect_to(const char* error_buffer, const std::string& proxy) {
    if (error_buffer == nullptr || proxy.empty()) {
        return false;
    }
    std::string host = part_of(proxy, CURLUPART_HOST, 0);
    // Strips the brackets, so "[::1]" is compared as "::1".
    if (host.size() > 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string port = port_of(proxy);
    // The trailing space keeps port 80 from matching "Failed to connect to p port 8080 ".
    const std::string said = "Failed to connect to " + host + " port " + port + " ";
    // An empty host never matches, whatever the buffer says.
    return !host.empty() && std::strncmp(error_buffer, said.c_str(), said.size()) == 0;
}

Kind kind_of_socks_error(long code) {
    switch (code) {
    case CURLPX_NO_AUTH:
    case CURLPX_USER_REJECTED:
    case CURLPX_SEND_AUTH:
    case CURLPX_RECV_AUTH:
    case CURLPX_LONG_USER:
    case CURLPX_LONG_PASSWD:
        return Kind::credentials;
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_TTL_EXPIRED:
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
    case CURLPX_REQUEST_FAILED:
        return Kind::refused;
    case CURLPX_BAD_VERSION: // the first bytes of its answer are no SOCKS answer
        return Kind::wrong_protocol;
    default:
        return Kind::failed;
    }
}

bool says(const char* error_buffer, const char* words) {
    return error_buffer != nullptr && std::strstr(error_buffer, words) != nullptr;
}

// A request through proxy that failed before any CONNECT answer: whether the proxy's own
// handshake is what failed. libcurl names the phase that timed out; a TLS failure before any
// CONNECT answer can only be the TLS of an https:// proxy (a server's TLS begins after the
// tunnel's answer), and OpenSSL's "wrong version number" means the answer was no TLS at all.
Kind kind_of_handshake_fault(CURLcode result, const char* error_buffer, const std::string& proxy) {
    const bool tls_proxy =
        proxy.size() > 8 && equal_ignoring_ascii_case(proxy.substr(0, 8), "https://");
    // A timeout counts as silent only when the buffer names the connect or TLS phase; other
    // timeouts give Kind::none.
    if (result == CURLE_OPERATION_TIMEDOUT &&
        (says(error_buffer, "Connection timed out") ||
         (tls_proxy && says(error_buffer, "SSL connection timeout")))) {
        return Kind::silent;
    }
    if (tls_proxy && result == CURLE_SSL_CONNECT_ERROR) {
        return says(error_buffer, "wrong version number") ? Kind::wrong_protocol : Kind::failed;
    }
    return Kind::none;
}

// Whether easy's connection reached proxy (its port), rather than a server the proxy
// variables' no_proxy sent it to directly.
bool connected_to(CURL* easy, const std::string& proxy) {
    long port = 0;
    // Only the port is compared, against the port the proxy URL names or its default.
    return curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK && port > 0 &&
           std::to_string(port) == port_of(proxy);
}

} // namespace

ProxyFailure proxy_failure_of(CURL* easy, CURLcode result, const char* error_buffer,
                              const ProxySetting& setting) {
    ProxyFailure failure;
    // A request that succeeded, or one with no handle, gets the default ProxyFailure.
    if (result == CURLE_OK || easy == nullptr) {
        return failure;
    }
    char* effective = nullptr;
    std::string scheme = "http";
    // The effective URL's scheme picks which proxy setting applied; anything not starting with
    // "https:" uses the http one.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr && std::strncmp(effective, "https:", 6) == 0) {
        scheme = "https";
    }
    const std::string proxy = proxy_for_scheme(setting, scheme);
    long connect_status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status) != CURLE_OK) {
        connect_status = 0;
    }
    long socks_error = CURLPX_OK;
    // Tested in this order: a proxy-resolve failure first, then any CONNECT answer of 300 or more
    // (407 gives credentials, 403 gives refused with status 403), then SOCKS errors, then a
    // connect failure that names the proxy, then handshake faults.
    if (result == CURLE_COULDNT_RESOLVE_PROXY) {
        failure.kind = Kind::not_found;
    } else if (connect_status >= 300) {
        failure.kind = connect_status == 407 ? Kind::credentials : Kind::refused;
        failure.status = connect_status;
    } else if (result == CURLE_PROXY) {
        if (curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &socks_error) != CURLE_OK) {
            socks_error = CURLPX_OK;
        }
        failure.kind = kind_of_socks_error(socks_error);
    } else if (result == CURLE_COULDNT_CONNECT && names_connect_to(error_buffer, proxy)) {
        failure.kind = Kind::unreachable;
    } else if (!proxy.empty() && connect_status == 0 && connected_to(easy, proxy)) {
        failure.kind = kind_of_handshake_fault(result, error_buffer, proxy);
    }
    if (failure.kind != Kind::none) {
        // The address is filled in only for a recognised failure.
        failure.proxy = shown_proxy(proxy);
    }
    return failure;
}

std::string proxy_failure_text(const ProxyFailure& failure) {
    const KindWords* words = words_of(failure.kind);
    if (words == nullptr) {
        return {};
    }
    // For example, "the proxy ADDRESS refused the connection to the server (its answer: 403)";
    // with no address, the word "proxy" is followed directly by the Kind's words.
    std::string text(prefix);
    if (!failure.proxy.empty()) {
        text += failure.proxy + " ";
    }
    text += words->english;
    if (failure.status != 0) {
        text += " (its answer: " + std::to_string(failure.status) + ")";
    }
    return text;
}

Text proxy_message(const ProxyFailure& failure) {
    const KindWords* words = words_of(failure.kind);
    if (words == nullptr) {
        return {};
    }
    std::string text(words->chinese);
    // Every row's Chinese text holds "%1", so mark is found; an empty address is replaced by a
    // parenthetical saying the proxy came from environment variables.
    const std::size_t mark = text.find("%1");
    text.replace(mark, 2,
                 failure.proxy.empty() ? std::string("（环境变量指定的）") : failure.proxy);
    if (failure.status != 0) {
        text += "（它的回答：" + std::to_string(failure.status) + "）";
    }
    // The full stop is added before the UTF-8 text is converted to code page 936.
    return utf8_to_cp936(text + "。");
}

} // namespace quillmoor
