// A file server on 127.0.0.1 for range requests, slow and unreliable on purpose: it caps the
// bytes per second of each connection, waits before every answer, can refuse connections past
// a count, and fails the blocks a test names (reset, an error status, a wrong range, a changed
// total). Each connection runs on a thread of its own and is kept alive; the destructor stops
// them all.
#pragma once

#include "loopback_server.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillmoor::testing {

struct RangeRequest {
    int index = 0;           // the request's number, from 0, over all connections
    int connection = 0;      // the connection's number, from 0
    std::int64_t first = -1; // the Range header's first byte; -1 without one
    std::int64_t last = -1;
    std::string target;   // the request line's target: path and query
    std::string path;     // the same target (as the redirect and limit cases name it)
    bool refused = false; // answered 503 for the connection limit
    std::string head;     // the request line and header lines as they came
};

struct RangeFault {
    enum class Kind {
        none,
        reset,          // the connection is reset before any answer
        reset_midway,   // half the body is sent, then the connection is reset
        status,         // status with reason, a short body
        wrong_range,    // the range starts one byte late
        changed_total,  // the total is one byte more
        whole_file,     // 200 with the whole file
        silent,         // no answer at all: the connection is held open until the client leaves
        unstated_total, // "bytes FIRST-LAST/*", the range as asked even past the end
    };
    Kind kind = Kind::none;
    int status = 503;
    std::string reason = "Service Unavailable";
    // Header lines added to the answer, each ending with "\r\n" (an ETag, a Last-Modified).
    std::string headers = {};
    // The bytes of another version of the file: the same length, every byte from other_from
    // on inverted (the two versions agree before it).
    bool other_version = false;
    std::int64_t other_from = 0;
    // More than 0: a 206 that carries only this many bytes of the range asked for, its
    // Content-Range saying so, with the file's true length (an honest short answer).
    std::int64_t short_bytes = 0;
    // Milliseconds before the answer's first byte (a cold segment on a cache node).
    int hold_ms = 0;
};

struct RangeServerOptions {
    std::int64_t bytes_per_second = 0; // per connection; 0 = no cap
    int delay_ms = 0;                  // before each answer
    // Connections open at once past this count are reset as soon as they arrive (or, with
    // refuse_with_503, answered 503 and closed); 0 = no limit.
    int max_connections = 0;
    bool refuse_with_503 = false;
    // With max_connections: the connections past the count stay open and every request on them
    // is answered 503 on a kept-alive connection (a web server's connection limit).
    bool refuse_keep_alive = false;
    // With max_connections: the connections past the count stay open, their requests are read
    // and never answered (a per-address limit that holds the extra connections silent).
    bool hold_over_limit = false;
    std::function<RangeFault(const RangeRequest&)> fault;
    // Bytes per second of a connection (numbered from 0) after it has sent sent body bytes;
    // overrides bytes_per_second when set.
    std::function<std::int64_t(int connection, std::int64_t sent)> rate;
    // A Location to answer a request with, by 302; empty: the file as usual.
    std::function<std::string(const RangeRequest&)> redirect;
    // Once this many body bytes have gone out over all connections, every answer stops where it
    // is and every later request gets no answer: the connections stay open and silent. -1: never.
    std::int64_t freeze_after_bytes = -1;
};

class RangeServer {
public:
    // Serves a file of total bytes whose last tail.size() bytes are tail and whose other bytes
    // are zero (so a file of several GiB costs nothing). total -1: tail.size().
    RangeServer(std::string tail, std::int64_t total, RangeServerOptions options = {});
    explicit RangeServer(std::string content, RangeServerOptions options = {})
        : RangeServer(std::move(content), -1, std::move(options)) {}
    RangeServer(const RangeServer&) = delete;
    RangeServer& operator=(const RangeServer&) = delete;
    ~RangeServer();

    std::string url(const std::string& path = "/file.bin") const;
    std::vector<RangeRequest> requests() const;
    int connections() const { return connections_; }   // accepted so far
    int most_at_once() const { return most_at_once_; } // the most connections open at once
    std::int64_t total() const { return total_; }
    // Body bytes sent so far over all connections (what the client was made to fetch).
    std::int64_t body_bytes_sent() const { return body_bytes_sent_; }
    // The bytes of the served file from first, count bytes.
    std::string bytes(std::int64_t first, std::int64_t count) const;

private:
    LoopbackServer::Serve admit(FileDescriptor& connection);
    void serve(int fd, int connection, bool over_limit);
    void end_connection(int fd, bool reset);
    int open_with(int fd);
    void forget_open(int fd);
    bool send_paced(int fd, const std::string& data, std::int64_t limit_bytes, int connection,
                    std::int64_t& sent_on_connection);
    bool wait_readable(int fd, int timeout_ms) const {
        return server_.wait_readable(fd, timeout_ms);
    }
    // How many of want body bytes may still go out before the freeze; all of them without one.
    std::size_t reserve_body(std::size_t want);
    void hold_silent(int fd);

    std::string tail_;
    std::int64_t total_;
    RangeServerOptions options_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> open_{0};
    std::mutex open_mutex_;
    std::set<int> open_fds_; // under open_mutex_
    std::atomic<int> most_at_once_{0};
    std::atomic<int> next_index_{0};
    std::atomic<std::int64_t> body_bytes_sent_{0};
    std::int64_t body_sent_ = 0; // under mutex_, counted only with freeze_after_bytes
    mutable std::mutex mutex_;
    std::vector<RangeRequest> requests_;
    LoopbackServer server_{128};
};

} // namespace quillmoor::testing
