// quillmoor-share's server: the folder's catalog served over HTTP, the transport
// (http_transport.h: one epoll loop on a thread of its own) in front of the service's routes
// (share_routes.h: resolve, page, download, "/").
#pragma once

#include "share/http_transport.h"
#include "share/share_catalog.h"
#include "share/share_routes.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quillmoor::share {

// The transport's limits and the routes' settings (each described where it is declared), and:
struct ServerOptions : TransportOptions, RouteOptions {
    // The key that signs download addresses; empty: one made at start. With a link lifetime,
    // an address made without an expiry (before a lifetime was set) is refused.
    std::string address_key;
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
