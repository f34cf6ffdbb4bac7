#include "share/http_transport.h"

#include "share/private/transport_state.h"
#include "share/share_answer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace quillmoor::share {

void HttpTransport::State::watch(Connection& c, std::uint32_t events) {
    if (c.events == events) {
        return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c.fd.get();
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &ev) != 0) {
        // Not watched as it needs to be, the connection would hang: it ends instead.
        close(c);
        return;
    }
    c.events = events;
}

// The connection leaves at once; its object (and descriptor, so that no new connection takes
// its number) at the end of the round, so that callers up the stack still see it, closed.
void HttpTransport::State::close(Connection& c) {
    if (c.phase == Phase::closed) {
        return;
    }
    c.phase = Phase::closed;
    const auto counted = per_client.find(c.peer.text);
    if (counted != per_client.end() && --counted->second == 0) {
        per_client.erase(counted);
    }
    // A failed removal changes nothing: the descriptor is closed at the end of the round,
    // which removes it, and a closed connection's events are passed over until then.
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "quillmoor-share: epoll_ctl DEL: %s\n", std::strerror(errno));
    }
    graveyard.push_back(c.fd.get());
    --open;
}

void HttpTransport::State::bury() {
    for (const int fd : graveyard) {
        connections.erase(fd); // closes the socket and any file being sent
    }
    graveyard.clear();
}

// Takes new connections, a bounded number per round so that a flood of them cannot starve the
// connections already open (the listener stays readable for the next round).
void HttpTransport::State::accept_all() {
    for (int taken = 0; taken < 64; ++taken) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        FileDescriptor fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&address), &size,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
                !accept_paused) {
                // The listener stays readable; it is left alone for a moment. Should epoll
                // refuse to let go of it, it stays watched and is tried again each round.
                if (::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, listener.get(), nullptr) == 0) {
                    accept_paused = TransportClock::now();
                }
            }
            return; // EAGAIN: none left; other errors concern that one connection
        }
        const Peer peer = peer_of(address);
        unsigned& from_client = per_client[peer.text];
        if (from_client >= options.client_limit) {
            continue; // closed at once
        }
        ++from_client;
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->peer = peer;
        for (const Network& proxy : options.trusted_proxies) {
            c->via_proxy = c->via_proxy || in_network(proxy, address);
        }
        c->since = c->active = TransportClock::now();
        c->events = EPOLLIN | EPOLLRDHUP;
        epoll_event ev{};
        ev.events = c->events;
        ev.data.fd = fd.get();
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) {
            --from_client;
            if (from_client == 0) {
                per_client.erase(peer.text);
            }
            continue;
        }
        c->fd = std::move(fd);
        Connection& added = *c;
        connections[added.fd.get()] = std::move(c);
        ++open;
        crowd = std::max(crowd, open);
        make_room(added);
    }
}

// At the limit, the connection that has waited longest for its next request head makes room
// (the new one when none waits), so that clients holding connections idle cannot lock others
// out.
void HttpTransport::State::make_room(const Connection& arrived) {
    if (open <= options.connection_limit) {
        return;
    }
    Connection* oldest = nullptr;
    for (auto& [fd, c] : connections) {
        if (c.get() != &arrived && c->phase == Phase::head &&
            (oldest == nullptr || c->since < oldest->since)) {
            oldest = c.get();
        }
    }
    const auto now = TransportClock::now();
    if (!limit_logged || now - *limit_logged > std::chrono::minutes(1)) {
        limit_logged = now;
        std::fprintf(stderr,
                     "quillmoor-share: %u connections, the limit: closing the longest idle ones "
                     "to make room\n",
                     options.connection_limit);
    }
    close(oldest != nullptr ? *oldest : const_cast<Connection&>(arrived));
}

void HttpTransport::State::on_event(Connection& c, std::uint32_t events) {
    if (c.phase == Phase::closed) {
        return;
    }
    if ((events & EPOLLERR) != 0 || (c.phase == Phase::waiting && (events & EPOLLHUP) != 0)) {
        close(c);
        return;
    }
    if (c.phase == Phase::sending && (events & (EPOLLOUT | EPOLLHUP)) != 0) {
        write_some(c);
        if (c.phase == Phase::head && !c.in.empty()) {
            take_heads(c); // requests sent before this answer ended
        }
        return;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) != 0 &&
        (c.phase == Phase::head || c.phase == Phase::lingering)) {
        read_some(c);
    }
}

// Between two rounds of the loop: ends connections whose head, idle time or linger ran out and
// answers resolves whose MD5 is known or whose wait is over.
void HttpTransport::State::housekeeping(bool final) {
    const auto now = TransportClock::now();
    if (accept_paused && (final || now - *accept_paused > std::chrono::milliseconds(100))) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener.get();
        // Back in the loop; should epoll refuse, the pause lasts another round. EEXIST: the
        // listener was never taken out.
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &ev) == 0 || errno == EEXIST) {
            accept_paused.reset();
        } else {
            accept_paused = now;
        }
    }
    std::vector<int> ended;
    std::vector<int> woken;
    for (auto& [fd, cp] : connections) {
        Connection& c = *cp;
        switch (c.phase) {
        case Phase::closed:
            break;
        case Phase::head:
            if (now - c.since > options.head_limit || now - c.active > options.idle_limit) {
                ended.push_back(fd);
            }
            break;
        case Phase::sending: {
            // A file that shrank below the end of its answer cannot complete it: the client
            // would wait for bytes that never come.
            struct stat facts {};
            if (now - c.active > options.idle_limit ||
                (c.file && ::fstat(c.file.get(), &facts) == 0 && facts.st_size < c.file_end)) {
                if (now - c.active <= options.idle_limit) {
                    std::fprintf(stderr,
                                 "quillmoor-share: %s shrank while being sent; its connection is "
                                 "closed\n",
                                 printable_name(c.file_name).c_str());
                }
                ended.push_back(fd);
            }
            break;
        }
        case Phase::lingering:
            if (now - c.since > linger_limit) {
                ended.push_back(fd);
            }
            break;
        case Phase::waiting: {
            if (final || now >= c.wait_deadline) {
                woken.push_back(fd);
                break;
            }
            if (routes.ready(c.request)) {
                woken.push_back(fd);
            }
            break;
        }
        }
    }
    for (const int fd : ended) {
        const auto it = connections.find(fd);
        if (it != connections.end()) {
            close(*it->second);
        }
    }
    for (const int fd : woken) {
        const auto it = connections.find(fd);
        if (it == connections.end()) {
            continue;
        }
        Connection& c = *it->second;
        if (c.phase != Phase::waiting) {
            continue;
        }
        c.phase = Phase::head;
        route(c, true);
        if (c.phase == Phase::head && !c.in.empty()) {
            take_heads(c);
        }
    }
    // After a crowd has gone, the memory its connections held goes back to the system.
    bury();
    if (crowd >= 64 && open < crowd / 4) {
        crowd = open;
        ::malloc_trim(0);
    }
}

void HttpTransport::State::run() {
    // A write to a connection the client has closed gives EPIPE, never the signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::array<epoll_event, 256> events;
    while (!stopping) {
        const int n = ::epoll_wait(epoll.get(), events.data(), int(events.size()), 50);
        for (int i = 0; i < n; ++i) {
            const int fd = events[std::size_t(i)].data.fd;
            if (fd == listener.get()) {
                accept_all();
                continue;
            }
            const auto it = connections.find(fd);
            if (it != connections.end()) {
                on_event(*it->second, events[std::size_t(i)].events);
            }
        }
        bury();
        const auto now = TransportClock::now();
        if (now - last_round >= std::chrono::milliseconds(50)) {
            last_round = now;
            housekeeping(false);
        }
    }
    housekeeping(true);
    connections.clear();
    per_client.clear();
    listener.reset();
    epoll.reset();
    running = false;
}

int HttpTransport::start(const std::string& host, int port) {
    State& s = *state_;
    if (s.listener || s.loop.joinable()) {
        return -1;
    }
    s.listener = listen_on(host, port);
    s.epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!s.listener || !s.epoll) {
        s.listener.reset();
        s.epoll.reset();
        return -1;
    }
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
    const Peer bound = peer_of(address);
    s.bound = (bound.text.find(':') != std::string::npos ? "[" + bound.text + "]" : bound.text) +
              ":" + std::to_string(bound.port);
    s.loopback = bound.loopback;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s.listener.get();
    if (::epoll_ctl(s.epoll.get(), EPOLL_CTL_ADD, s.listener.get(), &ev) != 0) {
        s.listener.reset();
        s.epoll.reset();
        return -1;
    }
    s.stopping = false;
    s.running = true;
    s.loop = std::thread([&s] { s.run(); });
    return bound.port;
}

void HttpTransport::stop() {
    State& s = *state_;
    s.stopping = true;
    if (s.loop.joinable()) {
        s.loop.join();
    }
}

HttpTransport::HttpTransport(TransportOptions options, Routes& routes)
    : state_(std::make_unique<State>(std::move(options), routes)) {}

HttpTransport::~HttpTransport() {
    stop();
}

bool HttpTransport::is_running() const {
    return state_->running;
}

std::string HttpTransport::bound_address() const {
    return state_->bound;
}

bool HttpTransport::loopback_only() const {
    return state_->loopback;
}

} // namespace quillmoor::share
