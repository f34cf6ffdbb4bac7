// quillmoor-share's HTTP/1.x transport, one request in and one answer out: one event loop
// (epoll) on a thread of its own accepts connections, reads and checks every request head
// itself (request_head.h), hands each sound GET or HEAD to the routes and writes their answer,
// files with sendfile(). It keeps the connections' limits: head and idle time-outs, memory per
// connection, connections at once in all and per address, and the linger after a last answer.
// Slow or idle clients cost a little memory each and never a thread. What a request means is
// the routes' business alone (share_routes.h), as nginx keeps ngx_http_request.c apart from
// its modules.
#pragma once

#include "share/forwarded_client.h"
#include "share/http_answer.h"
#include "share/listen_socket.h"
#include "share/request_head.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::share {

struct TransportOptions {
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
    // Peers whose X-Forwarded-For names the client (forwarded_client.h).
    std::vector<Network> trusted_proxies;
};

// One request as the routes see it.
struct Request {
    RequestHead head;       // a GET or HEAD without a body
    Peer client;            // the peer, or behind a trusted proxy the client it names
    bool via_proxy = false; // the peer is a trusted proxy
    std::string local;      // the address the service listens on, "HOST:PORT", numeric
};

// What the routes make of a request: its answer, or a wait (the routes are asked again once
// ready() says so or the wait is over).
struct Outcome {
    std::optional<HttpAnswer> answer;
    std::chrono::steady_clock::duration wait{};
};

class Routes {
public:
    virtual ~Routes() = default;
    // The answer to request; waited: asked again after a wait.
    virtual Outcome route(const Request& request, bool waited) = 0;
    // For a request that waits: whether it may be answered now.
    virtual bool ready(const Request& request) = 0;
};

class HttpTransport {
public:
    // routes is the caller's, outlives this and is called on the loop's thread only.
    HttpTransport(TransportOptions options, Routes& routes);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Binds host:port (port 0: any free port) and serves on a thread of its own; returns once
    // connections are accepted, with the bound port, or -1 when it cannot serve.
    int start(const std::string& host, int port);
    // Ends serving and joins the thread.
    void stop();
    bool is_running() const;
    // The address bound, numeric: "127.0.0.1:18936", "[::1]:18936"; empty before start.
    std::string bound_address() const;
    // Whether the bound address is a loopback one, reachable from this machine only.
    bool loopback_only() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace quillmoor::share
