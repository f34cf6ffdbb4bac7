// An HTTP proxy on 127.0.0.1 for tests: it relays absolute-URI requests (a plain HTTP request
// through a proxy) and opens CONNECT tunnels (HTTPS through a proxy), to servers on 127.0.0.1
// only, and counts what it relayed. It can ask for a user name and password (407) or refuse
// every CONNECT (403). Bytes that cannot begin an HTTP request (a SOCKS or TLS greeting) are
// answered 400 at once, in plain HTTP, as an HTTP proxy does; a silent one answers nothing.
// Reads are bounded in size and time; each connection runs on a thread of its own and the
// destructor stops them all.
#pragma once

#include "loopback_server.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace quillmoor::testing {

struct ProxyServerOptions {
    // "user:password" a client must send in Proxy-Authorization (Basic); empty: none asked.
    std::string credentials;
    // Every CONNECT is answered 403 Forbidden.
    bool refuse_connect = false;
    // Reads what a client sends and never answers (until the read wait or the stop).
    bool silent = false;
};

class ProxyServer {
public:
    explicit ProxyServer(ProxyServerOptions options = {});
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;
    ~ProxyServer();

    int port() const { return server_.port(); }
    // "http://127.0.0.1:<port>", or with "user:password@" before the host.
    std::string url(const std::string& credentials = {}) const;

    // Absolute-URI requests relayed to their server.
    int forwarded() const { return forwarded_; }
    // CONNECT tunnels opened.
    int tunnels() const { return tunnels_; }
    // Requests answered by the proxy itself (403, 407, 400, 502).
    int refused() const { return refused_; }
    // What each relayed request asked for: the absolute URI, or the CONNECT target.
    std::vector<std::string> targets() const;

private:
    void serve(int client);
    void forward(int client, const std::string& head, std::string rest, const std::string& uri);
    void tunnel(int client, const std::string& authority, const std::string& rest);
    bool relay_both_ways(int a, int b);
    void note_target(const std::string& target);

    ProxyServerOptions options_;
    std::atomic<int> forwarded_{0};
    std::atomic<int> tunnels_{0};
    std::atomic<int> refused_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    LoopbackServer server_;
};

} // namespace quillmoor::testing
