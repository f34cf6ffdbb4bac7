/*
 * Serves a mostly-zero file over HTTP on a LoopbackServer, with injectable faults for download
 * tests. admit runs for each accepted connection: it counts the connection, works out how many are
 * open through open_with, and either refuses it at once or hands it to serve. serve loops over
 * kept-alive requests. It records each one under mutex_, asks options_.fault what to do, builds a
 * 200, 206, 302, 416, 503 or fault answer, and sends the body through send_paced, which paces by
 * rate and stops at the freeze budget from reserve_body. Every way out of serve passes through
 * end_connection, directly or via hold_silent, keeping open_fds_ and open_ in step.
 */
#include "range_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace quillmoor::testing {
namespace {

// Makes the close of fd a reset that the peer sees, not an orderly end.
void reset_on_close(int fd) {
    // l_onoff 1 with l_linger 0 makes close send a reset and discard unsent data.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// The value of a header line of head ("\r\nName:" in any case); empty when absent.
std::string header_value(const std::string& head, const char* name) {
    // strcasestr matches case-insensitively, and the leading CRLF restricts matches to the start
    // of a header line.
    const std::string key = std::string("\r\n") + name + ":";
    const char* at = ::strcasestr(head.c_str(), key.c_str());
    if (at == nullptr) {
        return {};
    }
    // serve passes heads that keep the last header's CRLF, so each value's line end is found. An
    // all-space value becomes empty, because find_first_not_of gives npos.
    std::string value(at + key.size());
    value = value.substr(0, value.find("\r\n"));
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

} // namespace

RangeServer::RangeServer(std::string tail, std::int64_t total, RangeServerOptions options)
    : tail_(std::move(tail)), total_(total < 0 ? static_cast<std::int64_t>(tail_.size()) : total),
      options_(std::move(options)) {
    server_.start([this](FileDescriptor& connection) { return admit(connection); });
}

RangeServer::~RangeServer() {
    // Set before stop, so paced sends and serve loops that test stopping_ leave instead of sending
    // on.
    stopping_ = true;
    server_.stop();
}

std::string RangeServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
}

std::vector<RangeRequest> RangeServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::string RangeServer::bytes(std::int64_t first, std::int64_t count) const {
    std::string out;
    out.reserve(static_cast<std::size_t>(count));
    // zeros is the length of the zero prefix. E.g. total 10 with tail "abc" gives 7: bytes(8, 2)
    // returns "bc" straight from tail_, while bytes(6, 2) is built byte by byte as "\0a".
    const std::int64_t zeros = total_ - static_cast<std::int64_t>(tail_.size());
    if (first >= zeros) {
        return tail_.substr(static_cast<std::size_t>(first - zeros),
                            static_cast<std::size_t>(count));
    }
    for (std::int64_t i = first; i < first + count; ++i) {
        out += i < zeros ? '\0' : tail_[static_cast<std::size_t>(i - zeros)];
    }
    return out;
}

// A new connection: counted, and served unless it is past the connection limit.
// The connections open now, this one included. A client that closed a connection before it
// opened this one is not counted twice: its close has reached the server (as a shut down peer)
// even when the connection's own thread has not seen it yet.
int RangeServer::open_with(int fd) {
    const std::lock_guard lock(open_mutex_);
    int open = 1;
    for (const int other : open_fds_) {
        pollfd p{other, POLLRDHUP, 0};
        // A poll with timeout 0 returns at once. A connection counts as open when nothing is
        // pending, or when only data and no hangup is pending.
        if (::poll(&p, 1, 0) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
            ++open;
        }
    }
    open_fds_.insert(fd);
    return open;
}

LoopbackServer::Serve RangeServer::admit(FileDescriptor& fd) {
    // Connection numbers follow accept order, whether or not the connection is then refused.
    const int connection = connections_++;
    ++open_;
    const int now_open = open_with(fd.get());
    // E.g. max_connections 2 with two live connections puts the third over the limit; 0 disables
    // the check.
    const bool over = options_.max_connections > 0 && now_open > options_.max_connections;
    // With refuse_keep_alive or hold_over_limit, the connection is served anyway, and serve
    // answers its requests 503 or holds them silent.
    if (over && !options_.refuse_keep_alive && !options_.hold_over_limit) {
        // Removed from the open set and count before the client can see the close, so a prompt
        // reconnect is not counted twice.
        forget_open(fd.get());
        --open_;
        if (options_.refuse_with_503) {
            const std::string busy = "HTTP/1.1 503 Too Many Connections\r\nContent-Length: "
                                     "0\r\nConnection: close\r\n\r\n";
            send_all(fd.get(), busy);
            ::shutdown(fd.get(), SHUT_WR);
        } else {
            reset_on_close(fd.get());
        }
        // An empty Serve leaves the connection unserved; the client sees only the 503 or the reset
        // set up above.
        return {};
    }
    int seen = most_at_once_;
    // Raises most_at_once_ without losing a larger value stored by another thread.
    // compare_exchange_weak reloads seen on failure, so the loop ends once seen is at least
    // now_open.
    while (now_open > seen && !most_at_once_.compare_exchange_weak(seen, now_open)) {
    }
    return [this, connection, over](FileDescriptor owned) {
        serve(owned.get(), connection, over);
    };
}

// Sends data at most at the connection's rate; stops (false) after limit_bytes (when not
// negative), when the client leaves or when the server stops.
bool RangeServer::send_paced(int fd, const std::string& data, std::int64_t limit_bytes,
                             int connection, std::int64_t& sent_on_connection) {
    using namespace std::chrono;
    // end is how much of data may go out: all of it for a negative limit, otherwise at most
    // limit_bytes.
    const std::size_t end = limit_bytes < 0
                                ? data.size()
                                : std::min(data.size(), static_cast<std::size_t>(limit_bytes));
    auto rate_now = [&] {
        // The rate callback sees the bytes this connection has sent so far, so it can change a
        // connection's speed partway through.
        return options_.rate ? options_.rate(connection, sent_on_connection)
                             : options_.bytes_per_second;
    };
    // With no rate, the allowed bytes go out in one send; false also reports that the limit cut
    // the data short.
    if (!options_.rate && options_.bytes_per_second <= 0) {
        sent_on_connection += static_cast<std::int64_t>(end);
        const bool sent = send_all(fd, std::string_view(data).substr(0, end));
        if (sent) {
            body_bytes_sent_ += static_cast<std::int64_t>(end);
        }
        return sent && end == data.size();
    }
    // due is when the next slice may go. It advances by each slice's time at the rate, so the
    // average rate holds even when a wait wakes late.
    auto due = steady_clock::now();
    std::size_t sent = 0;
    while (sent < end) {
        if (stopping_) {
            return false;
        }
        // Rates below 1 count as 1 byte per second, so the slice size and the time step below stay
        // positive.
        const std::int64_t rate = std::max<std::int64_t>(rate_now(), 1);
        // About 20 ms of the rate at a time, at most 16 KiB: a fast rate is paced too, and a
        // rate that changes after some bytes takes effect within 16 KiB of them.
        const std::size_t n =
            std::min({static_cast<std::size_t>(std::clamp<std::int64_t>(rate / 50, 1, 16 * 1024)),
                      end - sent});
        const auto left = duration_cast<milliseconds>(due - steady_clock::now()).count();
        if (left > 0) {
            // Called with fd -1 only to wait out the time left before the slice is due.
            wait_readable(-1, static_cast<int>(left));
        }
        if (stopping_ || !send_all(fd, std::string_view(data).substr(sent, n))) {
            return false;
        }
        sent += n;
        sent_on_connection += static_cast<std::int64_t>(n);
        body_bytes_sent_ += static_cast<std::int64_t>(n);
        // E.g. at 100000 bytes/s, a slice is 2000 bytes and due moves on by 20000 microseconds.
        due += microseconds(
            static_cast<std::int64_t>(static_cast<double>(n) * 1e6 / static_cast<double>(rate)));
    }
    // false when the limit stopped the data short, which serve treats as a freeze.
    return end == data.size();
}

// The connection stops counting as open before the peer can see it closed (its owner closes
// it when serve returns), so that a client that reconnects at once is never counted twice.
void RangeServer::forget_open(int fd) {
    const std::lock_guard lock(open_mutex_);
    open_fds_.erase(fd);
}

void RangeServer::end_connection(int fd, bool reset) {
    // Reached on every way out of serve, balancing the ++open_ in admit.
    forget_open(fd);
    --open_;
    if (reset) {
        // The linger takes effect when the owner closes fd after serve returns.
        reset_on_close(fd);
    }
}

std::size_t RangeServer::reserve_body(std::size_t want) {
    // Without a freeze, no lock is taken and everything asked for is granted.
    if (options_.freeze_after_bytes < 0) {
        return want;
    }
    const std::lock_guard lock(mutex_);
    const auto left = static_cast<std::size_t>(
        std::max<std::int64_t>(options_.freeze_after_bytes - body_sent_, 0));
    // E.g. freeze_after_bytes 1000 with 900 already granted grants 100 of a 300-byte body; any
    // later call grants 0.
    const std::size_t granted = std::min(want, left);
    body_sent_ += static_cast<std::int64_t>(granted);
    return granted;
}

// Holds the connection without a byte more until the client leaves or the server stops.
void RangeServer::hold_silent(int fd) {
    char chunk[8192];
    // Waits with no time limit and leaves when the client closes or a read fails.
    while (wait_readable(fd, -1) && ::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    end_connection(fd, false);
}

void RangeServer::serve(int fd, int connection, bool over_limit) {
    // Counts body bytes over every answer on this kept-alive connection, for the rate callback.
    std::int64_t sent_on_connection = 0;
    std::string buffer;
    char chunk[8192];
    for (;;) {
        std::size_t head_end;
        // Bytes past one head stay in buffer and begin the next request on the connection.
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = wait_readable(fd, -1) ? ::recv(fd, chunk, sizeof chunk, 0) : 0;
            if (got <= 0) {
                end_connection(fd, false);
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        RangeRequest request;
        // head keeps its last header's CRLF but not the blank line; the erase drops both from
        // buffer.
        request.head = buffer.substr(0, head_end + 2);
        buffer.erase(0, head_end + 4);
        request.connection = connection;
        {
            const std::size_t from = request.head.find(' ');
            const std::size_t to = request.head.find(' ', from + 1);
            if (from != std::string::npos && to != std::string::npos) {
                request.target = request.head.substr(from + 1, to - from - 1);
            }
        }
        // next_index_ is shared by all connections, so every request gets a distinct index in
        // parse order.
        request.index = next_index_++;
        request.refused = over_limit;
        {
            const std::size_t sp = request.head.find(' ');
            const std::size_t sp2 = request.head.find(' ', sp + 1);
            if (sp != std::string::npos && sp2 != std::string::npos) {
                request.path = request.head.substr(sp + 1, sp2 - sp - 1);
            }
        }
        const std::string range = header_value(request.head, "Range");
        // Only "bytes=" ranges are parsed; e.g. "bytes=100-199" gives first 100 and last 199.
        if (range.rfind("bytes=", 0) == 0) {
            const std::size_t dash = range.find('-');
            request.first = std::atoll(range.c_str() + 6);
            request.last = std::atoll(range.c_str() + dash + 1);
        }
        {
            const std::lock_guard lock(mutex_);
            // Recorded before any fault or delay, so a test sees every request, including those
            // reset or held silent.
            requests_.push_back(request);
        }
        const RangeFault fault = options_.fault ? options_.fault(request) : RangeFault{};
        if (options_.delay_ms > 0) {
            // The delay comes before the stop check, so a stop during the delay ends the
            // connection with a reset.
            wait_readable(-1, options_.delay_ms);
        }
        if (stopping_ || fault.kind == RangeFault::Kind::reset) {
            end_connection(fd, true);
            return;
        }
        if (fault.hold_ms > 0) {
            wait_readable(-1, fault.hold_ms);
        }
        if (fault.kind == RangeFault::Kind::silent || (over_limit && options_.hold_over_limit) ||
            (options_.freeze_after_bytes >= 0 && reserve_body(1) == 0)) {
            hold_silent(fd);
            return;
        }
        if (options_.freeze_after_bytes >= 0) {
            const std::lock_guard lock(mutex_);
            // Returns the test byte, so the budget counts only body bytes actually sent.
            --body_sent_; // the byte reserved above only tested the freeze
        }
        // A redirect comes before any range answer, but after the limit 503 and a status fault.
        const std::string location = options_.redirect ? options_.redirect(request) : "";

        std::string head;
        std::string body;
        if (over_limit) {
            body = "too many connections";
            head = "HTTP/1.1 503 Service Unavailable\r\n";
        } else if (fault.kind == RangeFault::Kind::status) {
            body = "busy";
            head = "HTTP/1.1 " + std::to_string(fault.status) + " " + fault.reason + "\r\n";
        } else if (!location.empty()) {
            body = "moved";
            head = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n";
        } else if (request.first < 0 || fault.kind == RangeFault::Kind::whole_file) {
            body = bytes(0, total_);
            head = "HTTP/1.1 200 OK\r\n";
        } else if (fault.kind == RangeFault::Kind::unstated_total) {
            // Past the end it goes on with made-up bytes: a server that never ends.
            body = bytes(
                request.first,
                std::max<std::int64_t>(std::min(request.last, total_ - 1) - request.first + 1, 0));
            // Pads with 'x' past the real end; e.g. total 10 and bytes=8-11 gives two file bytes,
            // then "xx".
            body.resize(static_cast<std::size_t>(request.last - request.first + 1), 'x');
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                   std::to_string(request.first) + "-" + std::to_string(request.last) + "/*\r\n";
        } else if (request.first >= total_) {
            head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                   std::to_string(total_) + "\r\n";
        } else {
            std::int64_t first = request.first;
            // The last byte is clamped to the end of the file; e.g. total 100 with bytes=90-199 is
            // answered 90-99/100. short_bytes 10 on bytes=0-99 answers 0-9.
            std::int64_t last = std::min(request.last, total_ - 1);
            if (fault.short_bytes > 0) {
                last = std::min(last, first + fault.short_bytes - 1);
            }
            std::int64_t stated_total = total_;
            if (fault.kind == RangeFault::Kind::wrong_range) {
                // The stated start and the bytes both move one later, so the body still matches
                // the Content-Range it claims.
                ++first;
            }
            if (fault.kind == RangeFault::Kind::changed_total) {
                ++stated_total;
            }
            body = bytes(first, last - first + 1);
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                   "-" + std::to_string(last) + "/" + std::to_string(stated_total) + "\r\n";
        }
        if (fault.other_version) {
            // The body's first byte is the range's (a whole file's: 0).
            const std::int64_t body_first = request.first < 0 ? 0 : request.first;
            for (std::size_t k = 0; k < body.size(); ++k) {
                if (body_first + static_cast<std::int64_t>(k) >= fault.other_from) {
                    body[k] = static_cast<char>(~body[k]);
                }
            }
        }
        head += fault.headers;
        // Every answer states its length, which lets the client read the next answer on the same
        // connection.
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        if (!send_all(fd, head)) {
            end_connection(fd, false);
            return;
        }
        if (fault.kind == RangeFault::Kind::reset_midway) {
            // This half body does not draw on the freeze budget, though send_paced still counts it
            // in body_bytes_sent_.
            send_paced(fd, body, static_cast<std::int64_t>(body.size() / 2), connection,
                       sent_on_connection);
            end_connection(fd, true);
            return;
        }
        // Reserved before sending, so concurrent connections share the freeze budget without
        // exceeding it.
        const std::size_t allowed = reserve_body(body.size());
        if (!send_paced(fd, body, static_cast<std::int64_t>(allowed), connection,
                        sent_on_connection)) {
            // A body cut short by the freeze keeps the connection open and silent; a stop or a
            // failed send of a fully allowed body ends it.
            if (allowed < body.size() && !stopping_) {
                hold_silent(fd); // frozen mid-answer
                return;
            }
            end_connection(fd, false);
            return;
        }
    }
}

} // namespace quillmoor::testing
