/*
 * Provides a loopback listener on an ephemeral port, a send loop that never raises SIGPIPE, and
 * LoopbackServer. An acceptor thread polls the listener, and each admitted connection runs on its
 * own thread. A pipe wakes every poll on stop: one byte written to it leaves its read end readable
 * from then on.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace quillmoor::testing {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may write only part of the data, so the loop continues from where it stopped;
        // MSG_NOSIGNAL turns a gone peer into an error instead of a signal.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

FileDescriptor listen_on_loopback(int& port, int backlog) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return fd;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose the port, which getsockname then reads back.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), backlog) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return {};
    }
    port = ntohs(address.sin_port);
    return fd;
}

LoopbackServer::LoopbackServer(int backlog) : listener_(listen_on_loopback(port_, backlog)) {
    int pipe_fds[2] = {-1, -1};
    if (!listener_ || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        // Without a listener or a wake pipe, the tests could not run.
        std::abort();
    }
    stop_read_.reset(pipe_fds[0]);
    stop_write_.reset(pipe_fds[1]);
}

void LoopbackServer::start(Admit admit) {
    acceptor_ = std::thread([this, admit = std::move(admit)] { accept_loop(admit); });
}

void LoopbackServer::stop() {
    // exchange lets only the first call proceed, so the destructor's call after an explicit stop
    // does nothing.
    if (stopping_.exchange(true)) {
        return;
    }
    const char stop = 's';
    // The byte is never read, so the read end stays readable and every later wait_readable returns
    // false.
    [[maybe_unused]] const auto written = ::write(stop_write_.get(), &stop, 1);
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    // No thread is added once the acceptor has ended.
    for (std::thread& thread : connections_) {
        thread.join();
    }
}

bool LoopbackServer::wait_readable(int fd, int timeout_ms) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    // poll skips a negative fd; a time-out or an error returns false.
    if (::poll(fds, 2, timeout_ms) <= 0) {
        return false;
    }
    // Stopping wins even when fd is readable too.
    return (fds[1].revents & POLLIN) == 0;
}

void LoopbackServer::accept_loop(const Admit& admit) {
    while (wait_readable(listener_.get(), -1)) {
        FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            // A failed accept is skipped, and the loop waits again.
            continue;
        }
        const int one = 1;
        ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Serve serve = admit(connection);
        // admit may have moved the connection out or closed it, so both the serve routine and the
        // descriptor must remain.
        if (serve && connection) {
            connections_.emplace_back(
                [serve = std::move(serve), connection = std::move(connection)]() mutable {
                    // The descriptor moves into serve, so the connection closes when serve
                    // returns.
                    serve(std::move(connection));
                });
        }
    }
}

} // namespace quillmoor::testing
