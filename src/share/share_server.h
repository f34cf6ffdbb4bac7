// quillmoor-share's server: the folder's catalog served over HTTP, the transport
// (http_transport.h: one epoll loop on a thread of its own) in front of the service's routes
// (share_routes.h: resolve, page, download, "/").
#pragma once

#include "share/forwarded_client.h"
#include "share/pass_guard.h"
#include "share/share_catalog.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quillmoor::share {

struct ServerOptions {
    // A request head must be complete this long after the connection opened or the previous
    // answer ended; a connection still sending it then is closed.
    std::chrono::milliseconds head_limit{20000};
    // A connection that sends nothing for this long is closed (whole seconds).
    std::chrono::seconds idle_limit{10};
    // Memory per connection; a request head that does not fit is answered 431 and the
    // connection closed.
    std::size_t connection_memory = 32 * 1024;
    // At this many connections, the one that has waited longest for its next request head is
    // closed for each new one; with none waiting, the new one is closed.
    unsigned connection_limit = 1024;
    // Connections from one client address beyond this are refused at once.
    unsigned client_limit = 4096;
    // Download addresses handed out expire after this (0: never); when set, an address made
    // without an expiry (before a lifetime was set) is refused.
    std::chrono::seconds link_lifetime{0};
    // The key that signs download addresses; empty: one made at start.
    std::string address_key;
    // A resolve of a file whose MD5 is being computed waits this long for it; then 503.
    std::chrono::milliseconds md5_wait{30000};
    // How often wrong pass codes may be tried.
    PassGuardOptions pass_guard;
    // Peers (reverse proxies) whose X-Forwarded-For names the client for the pass-code limits
    // and the log; from any other peer the header is ignored.
    std::vector<Network> trusted_proxies;
};

class ShareServer {
public:
    explicit ShareServer(ShareCatalog catalog, ServerOptions options = {});
    ~ShareServer();
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    // Binds host:port (port 0: any free port) and serves on a thread of its own; returns once
    // connections are accepted, with the bound port, or -1 when it cannot serve.
    int start(const std::string& host, int port);
    // Ends serving and joins the thread.
    void stop();
    bool is_running() const;

    // The address bound, numeric: "127.0.0.1:18936", "[::1]:18936"; empty before start.
    std::string bound_address() const;
    // Whether the bound address is a loopback one (127.0.0.0/8 in any form, ::1), reachable
    // from this machine only.
    bool loopback_only() const;

    const ShareCatalog& catalog() const;
    // The download address that a resolve of the file called name would hand out now
    // ("http://HOST:PORT/d/…"); empty for an unknown name or before start.
    std::string address_of(std::string_view name) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillmoor::share
