// A request that failed at its proxy, told as such: a proxy that cannot be found or reached,
// one that refuses the connection, or one that wants other credentials. Never shows the
// proxy's user name or password.
#pragma once

#include "net/proxy_setting.h"
#include "text/text.h"

#include <curl/curl.h>

#include <string>

namespace quillmoor {

struct ProxyFailure {
    enum class Kind {
        none,        // the request did not fail at a proxy
        not_found,   // the proxy's host name is unknown
        unreachable, // no connection to the proxy
        refused,     // the proxy refused to connect to the server
        credentials, // the proxy wants a user name and password it accepts
        failed,      // another fault of the proxy's handshake
        // It answered the handshake, but not in the protocol its scheme names (an HTTP proxy
        // named socks5:// or https://, answering with HTTP text).
        wrong_protocol,
        // It did not complete the handshake within proxy_connect_limit_ms (it says nothing).
        silent,
    };
    Kind kind = Kind::none;
    std::string proxy; // its address as shown (shown_proxy); empty when it is not known
    long status = 0;   // the proxy's HTTP answer to CONNECT; 0 without one
};

// What easy's request, ended with result, shows of its proxy; error_buffer holds libcurl's
// own words for it (may be null).
ProxyFailure proxy_failure_of(CURL* easy, CURLcode result, const char* error_buffer,
                              const ProxySetting& setting);

// The failure in words, beginning "the proxy "; empty for none.
std::string proxy_failure_text(const ProxyFailure& failure);

// The failure in the window's language (code page 936); empty for none.
Text proxy_message(const ProxyFailure& failure);

} // namespace quillmoor
