// Which proxy a request goes through, as one setting applied to every curl handle a program
// configures: the proxy named (curl's --proxy), the hosts that go direct (curl's --noproxy) and
// whether curl's proxy variables count (http_proxy, https_proxy, all_proxy, no_proxy).
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

struct ProxySetting {
    // SCHEME://[USER:PASSWORD@]HOST[:PORT]; empty: none named.
    std::string url;
    // Hosts that go direct, comma-separated as curl's --noproxy ("*": every host); not given:
    // the environment's no_proxy when the variables count, else none.
    std::optional<std::string> no_proxy;
    // Whether libcurl may read the proxy variables: a named url still wins over them. False:
    // a direct connection unless url names a proxy.
    bool from_environment = false;
};

// How long the connection phase may take when a proxy may carry the request: the proxy's own
// handshake (SOCKS, TLS, CONNECT) is part of it, so a proxy that does not speak the scheme
// named, or says nothing at all, is given up after this long rather than after the request's
// own connection limit.
inline constexpr long proxy_connect_limit_ms = 15 * 1000;

// Sets the proxy options of easy from proxy, so that no request escapes the setting: with
// from_environment false the variables never apply. When a proxy may carry the request, the
// connection phase is limited to proxy_connect_limit_ms: call this after the request's own
// limits (which are not shorter). False when curl refused an option: the handle must not be
// used for a request then.
bool set_proxy_options(CURL* easy, const ProxySetting& proxy);

// Why url cannot name a proxy, in a sentence that never shows a password; empty when it can.
// A proxy address is SCHEME://[USER:PASSWORD@]HOST[:PORT] with the scheme http, https, socks4,
// socks4a, socks5 or socks5h, and nothing after the port but an optional "/".
std::string proxy_url_problem(std::string_view url);

// url with "http://" in front when it names no scheme ("HOST:PORT"), as curl takes a proxy
// without one; otherwise (and when empty) url as it is.
std::string proxy_url_with_scheme(std::string_view url);

// url as it may be shown: without its user name and password.
std::string shown_proxy(std::string_view url);

// The proxy a request to an address of scheme ("http", "https") goes through as far as the
// setting tells without looking at the host: the named one, else (when the variables count)
// the variable libcurl reads for the scheme; empty when none, or when no_proxy is "*".
std::string proxy_for_scheme(const ProxySetting& proxy, std::string_view scheme);

} // namespace quillmoor
