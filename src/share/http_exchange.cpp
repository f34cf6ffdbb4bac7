#include "share/private/transport_state.h"
#include "share/share_answer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace quillmoor::share {

void HttpTransport::State::read_some(Connection& c) {
    std::array<char, 16384> buffer;
    const int fd = c.fd.get();
    while (c.phase == Phase::head || c.phase == Phase::lingering) {
        std::size_t room = buffer.size();
        if (c.phase == Phase::head) {
            room = std::min(room, options.connection_memory -
                                      std::min(options.connection_memory, c.in.size()));
            if (room == 0) {
                break; // a head that does not fit: answered below
            }
        }
        const ssize_t n = ::recv(fd, buffer.data(), room, 0);
        if (n > 0) {
            c.active = TransportClock::now();
            if (c.phase == Phase::lingering) {
                c.dropped += std::size_t(n);
                if (c.dropped > linger_bytes) {
                    close(c);
                    return;
                }
                continue;
            }
            c.in.append(buffer.data(), std::size_t(n));
            if (std::size_t(n) < room) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // The client has gone (or shut its side): what it sent before is still answered when
        // the head is whole; nothing more will come.
        if (c.phase == Phase::head && !c.in.empty()) {
            take_heads(c);
        }
        if (c.phase != Phase::sending) {
            close(c);
        }
        return;
    }
    if (c.phase == Phase::head) {
        take_heads(c);
    }
}

// Takes each whole head from what was read and acts on it, one answer at a time.
void HttpTransport::State::take_heads(Connection& c) {
    while (c.phase == Phase::head) {
        // Empty lines before a request line are skipped, as RFC 9112 asks.
        std::size_t blank = 0;
        while (c.scanned == 0 && c.in.compare(blank, 2, "\r\n") == 0) {
            blank += 2;
        }
        if (blank > 0) {
            c.in.erase(0, blank);
        }
        const std::size_t end = head_end(c.in, c.scanned >= 3 ? c.scanned - 3 : 0);
        if (end == 0) {
            c.scanned = c.in.size();
            if (c.in.size() >= options.connection_memory) {
                const bool in_request_line = c.in.find("\r\n") == std::string::npos;
                HttpAnswer refused = in_request_line
                                         ? error_answer(414, "the request target is too long")
                                         : error_answer(431, "the request head is too large");
                refused.close = true;
                answer(c, std::move(refused));
            }
            return;
        }
        const std::string head_bytes = c.in.substr(0, end);
        c.in.erase(0, end);
        c.scanned = 0;
        if (c.in.capacity() > 4096 && c.in.size() < 1024) {
            c.in.shrink_to_fit();
        }
        const HeadVerdict verdict = read_head(head_bytes);
        if (verdict.status != 0) {
            HttpAnswer refused = error_answer(verdict.status, verdict.reason);
            refused.close = true;
            answer(c, std::move(refused));
            return;
        }
        c.keep_alive = verdict.head.keep_alive;
        c.request.head.minor = verdict.head.minor;
        act_on(c, verdict.head);
    }
}

// What the transport answers itself (another method, a body it will not read), and what it
// hands to the routes.
void HttpTransport::State::act_on(Connection& c, const RequestHead& head) {
    const bool get = head.method == "GET";
    const bool head_only = head.method == "HEAD";
    c.request.head = head;
    // Another method, or a body, is refused without reading the body; the connection ends.
    if (!get && !head_only) {
        HttpAnswer refused = error_answer(405, "only GET and HEAD", {{"Allow", "GET, HEAD"}});
        refused.close = true;
        answer(c, std::move(refused));
        return;
    }
    if (head.has_body) {
        HttpAnswer refused = error_answer(413, "a request body is not accepted");
        refused.close = true;
        answer(c, std::move(refused));
        return;
    }
    // The client: the peer, or behind a trusted proxy the address it names last.
    c.request.client = c.peer;
    c.request.via_proxy = c.via_proxy;
    c.request.local = bound;
    if (c.via_proxy && head.forwarded_for) {
        if (const auto named = last_forwarded(*head.forwarded_for)) {
            c.request.client = peer_of(*named);
        }
    }
    route(c, false);
}

void HttpTransport::State::route(Connection& c, bool waited) {
    Outcome outcome = routes.route(c.request, waited);
    if (outcome.answer) {
        answer(c, std::move(*outcome.answer));
        return;
    }
    // Waits until the routes are ready or the wait is over (see housekeeping).
    c.phase = Phase::waiting;
    c.since = TransportClock::now();
    c.wait_deadline = c.since + outcome.wait;
    watch(c, 0);
}

void HttpTransport::State::answer(Connection& c, HttpAnswer a) {
    const bool head_only = c.request.head.method == "HEAD";
    c.keep_alive = c.keep_alive && !a.close && c.phase != Phase::lingering;
    if (a.close) {
        c.keep_alive = false;
    }
    c.out = answer_head(a, c.keep_alive, c.request.head.minor);
    if (!head_only) {
        c.out += a.body;
    }
    c.out_sent = 0;
    c.file.reset();
    if (!head_only && a.file) {
        c.file = std::move(a.file);
        c.file_at = off_t(a.first);
        c.file_end = off_t(a.first + a.count);
        c.file_name = std::move(a.label);
    }
    c.phase = Phase::sending;
    c.since = c.active = TransportClock::now();
    write_some(c);
}

void HttpTransport::State::write_some(Connection& c) {
    const int fd = c.fd.get();
    // What a send or sendfile that returned n means: go on, wait until the socket takes more
    // (watched from here on), or end the connection.
    enum class Wrote { more, wait, failed };
    const auto wrote = [&](ssize_t n) {
        if (n > 0) {
            c.active = TransportClock::now();
            return Wrote::more;
        }
        if (n < 0 && errno == EINTR) {
            return Wrote::more;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch(c, EPOLLOUT);
            return Wrote::wait;
        }
        return Wrote::failed;
    };
    while (c.out_sent < c.out.size()) {
        const int more = c.file ? MSG_MORE : 0;
        const ssize_t n =
            ::send(fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL | more);
        if (n > 0) {
            c.out_sent += std::size_t(n);
        }
        switch (wrote(n)) {
        case Wrote::more:
            continue;
        case Wrote::wait:
            return;
        case Wrote::failed:
            close(c);
            return;
        }
    }
    while (c.file && c.file_at < c.file_end) {
        const std::size_t piece = std::size_t(std::min<off_t>(c.file_end - c.file_at, 1 << 20));
        const ssize_t n = ::sendfile(fd, c.file.get(), &c.file_at, piece);
        switch (wrote(n)) {
        case Wrote::more:
            continue;
        case Wrote::wait:
            return;
        case Wrote::failed:
            break;
        }
        if (n == 0) {
            // The file ended before the answer: it shrank while being sent.
            std::fprintf(stderr,
                         "quillmoor-share: %s shrank while being sent; its connection is closed\n",
                         printable_name(c.file_name).c_str());
        }
        close(c);
        return;
    }
    finish_answer(c);
}

void HttpTransport::State::finish_answer(Connection& c) {
    c.file.reset();
    c.out.clear();
    if (c.out.capacity() > 4096) {
        c.out.shrink_to_fit();
    }
    c.out_sent = 0;
    c.since = c.active = TransportClock::now();
    if (!c.keep_alive) {
        // The answer is out: the write side ends, and what the client still sends is dropped.
        ::shutdown(c.fd.get(), SHUT_WR);
        c.in.clear();
        c.in.shrink_to_fit();
        c.phase = Phase::lingering;
        watch(c, EPOLLIN);
        read_some(c);
        return;
    }
    // Requests sent before this answer ended are taken by the caller's loop (take_heads), or
    // after the event that ended it: never from here, so that a long row of them does not
    // nest one call in another.
    c.phase = Phase::head;
    watch(c, EPOLLIN | EPOLLRDHUP);
}

} // namespace quillmoor::share
