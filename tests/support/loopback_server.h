// The accept-and-stop skeleton of the test servers: a listening socket on an ephemeral port of
// 127.0.0.1, a thread that accepts connections, a thread for each connection it admits, and a
// stop that wakes every wait and joins every thread. Each descriptor has its owner.
#pragma once

#include "base/file_descriptor.h"

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmoor::testing {

// A listening socket on an ephemeral port of 127.0.0.1, its port put in port; an empty owner
// when the system refuses one.
FileDescriptor listen_on_loopback(int& port, int backlog = 16);

// Sends all of data on the socket fd; false when the peer has gone (never a SIGPIPE).
bool send_all(int fd, std::string_view data);

class LoopbackServer {
public:
    // Serves one connection on a thread of its own; the connection closes when it returns.
    using Serve = std::function<void(FileDescriptor connection)>;
    // Runs on the accepting thread for each new connection: the routine that serves it, or an
    // empty one to drop it (the descriptor closes as admit leaves it).
    using Admit = std::function<Serve(FileDescriptor& connection)>;

    // Listens at once (so that port() is known before start); aborts when it cannot.
    explicit LoopbackServer(int backlog = 16);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { stop(); }

    // Starts accepting; admit is called for each connection until stop.
    void start(Admit admit);
    // Wakes every wait_readable, then joins the accepting thread and every connection's thread.
    // The owner calls it before its own state goes away; later calls do nothing.
    void stop();

    int port() const { return port_; }
    bool stopping() const { return stopping_; }
    // Waits for fd (none when negative) to become readable: false on time-out and once the
    // server is stopping.
    bool wait_readable(int fd, int timeout_ms) const;

private:
    void accept_loop(const Admit& admit);

    int port_ = 0;
    FileDescriptor listener_;
    FileDescriptor stop_read_;
    FileDescriptor stop_write_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> connections_; // added by the acceptor only
    std::thread acceptor_;
};

} // namespace quillmoor::testing
