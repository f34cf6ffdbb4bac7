#include "net/proxy_setting.h"

#include "text/ascii.h"

#include <array>
#include <cstdlib>
#include <memory>

namespace quillmoor {

namespace {

constexpr std::array<std::string_view, 6> proxy_schemes{"http",    "https",  "socks4",
                                                        "socks4a", "socks5", "socks5h"};

struct CurlUrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlText {
    char* text = nullptr;
    CurlText() = default;
    CurlText(const CurlText&) = delete;
    CurlText& operator=(const CurlText&) = delete;
    ~CurlText() { curl_free(text); }
};

bool has_part(CURLU* url, CURLUPart part) {
    CurlText value;
    return curl_url_get(url, part, &value.text, 0) == CURLUE_OK && value.text != nullptr &&
           *value.text != '\0';
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

const char* usage_words() {
    return "a proxy is written SCHEME://[USER:PASSWORD@]HOST[:PORT], the scheme one of http, "
           "https, socks4, socks4a, socks5 and socks5h";
}

} // namespace

bool set_proxy_options(CURL* easy, const ProxySetting& proxy) {
    // A null option is libcurl's default: it reads the variables itself. An empty one switches
    // them off.
    const char* none = proxy.from_environment ? nullptr : "";
    const char* url = proxy.url.empty() ? none : proxy.url.c_str();
    const char* no_proxy = proxy.no_proxy ? proxy.no_proxy->c_str() : none;
    bool ok = curl_easy_setopt(easy, CURLOPT_PROXY, url) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy) == CURLE_OK;
    // The proxy's answer to CONNECT is not the server's: the header callbacks never see it.
    ok = ok && curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    // libcurl's connection phase includes the proxy's handshake; it has no limit of its own.
    if (!proxy_for_scheme(proxy, "http").empty() || !proxy_for_scheme(proxy, "https").empty()) {
        ok = ok &&
             curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, proxy_connect_limit_ms) == CURLE_OK;
    }
    return ok;
}

std::string shown_proxy(std::string_view url) {
    const std::size_t start = url.find("://");
    const bool scheme = start != std::string_view::npos;
    const std::size_t from = scheme ? start + 3 : 0;
    // Without "://" no "/" marks where the host begins ("http:/user:password@host"): a user
    // part may reach up to the last "@" before a query or fragment.
    const std::size_t end = std::min(url.find_first_of(scheme ? "/?#" : "?#", from), url.size());
    const std::size_t at = url.substr(0, end).rfind('@');
    // No scheme holds an "@": what stands before one in front of "://" is a user part too.
    std::string_view front = url.substr(0, from);
    const std::size_t early = front.rfind('@');
    front.remove_prefix(early == std::string_view::npos ? 0 : early + 1);
    const bool user_after = at != std::string_view::npos && at >= from;
    return std::string(front) + std::string(url.substr(user_after ? at + 1 : from));
}

std::string proxy_url_with_scheme(std::string_view url) {
    if (url.empty() || url.find("://") != std::string_view::npos) {
        return std::string(url);
    }
    return "http://" + std::string(url);
}

std::string proxy_url_problem(std::string_view url) {
    if (url.empty()) {
        return "the proxy address is empty: " + std::string(usage_words());
    }
    const std::string shown = "'" + shown_proxy(url) + "'";
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) {
        return shown + " has no scheme: " + usage_words();
    }
    const std::string scheme = lower(url.substr(0, colon));
    bool known = false;
    for (std::string_view s : proxy_schemes) {
        known = known || scheme == s;
    }
    if (!known) {
        return shown + " is no proxy's address (scheme '" + shown_proxy(url.substr(0, colon)) +
               "'): " + usage_words();
    }
    CurlUrl parsed(curl_url());
    if (!parsed) {
        return "the proxy address cannot be checked (out of memory)";
    }
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK ||
        !has_part(parsed.get(), CURLUPART_HOST)) {
        return shown + " is not a proxy address: " + usage_words();
    }
    CurlText path;
    const bool path_ok = curl_url_get(parsed.get(), CURLUPART_PATH, &path.text, 0) == CURLUE_OK &&
                         (path.text == nullptr || std::string_view(path.text) == "" ||
                          std::string_view(path.text) == "/");
    if (!path_ok || has_part(parsed.get(), CURLUPART_QUERY) ||
        has_part(parsed.get(), CURLUPART_FRAGMENT)) {
        return shown + " has more than a proxy address (a path or query): " + usage_words();
    }
    CurlText port;
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port.text, 0) == CURLUE_OK &&
        port.text != nullptr && std::string_view(port.text) == "0") {
        return shown + " names port 0: " + usage_words();
    }
    return {};
}

std::string proxy_for_scheme(const ProxySetting& proxy, std::string_view scheme) {
    if (proxy.no_proxy && *proxy.no_proxy == "*") {
        return {};
    }
    if (!proxy.url.empty() || !proxy.from_environment) {
        return proxy.url;
    }
    // libcurl's order: the scheme's own variable (for http the lower-case name only, as an
    // upper-case HTTP_PROXY may come from a request's header in a CGI program), then
    // all_proxy.
    const std::string own = lower(scheme) + "_proxy";
    std::string upper = own;
    for (char& c : upper) {
        c = is_ascii_letter(c) ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (const std::string& name :
         {own, upper, std::string("all_proxy"), std::string("ALL_PROXY")}) {
        if (name == "HTTP_PROXY") {
            continue;
        }
        const char* value = std::getenv(name.c_str());
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

} // namespace quillmoor
