/*
 * Runs the test HTTP server. LoopbackServer hands each accepted connection to serve. serve buffers
 * bytes until whole_request_size sees a complete head and Content-Length body, parses it, records
 * it under mutex_ and asks the handler for an answer. A string answer is sent as it is; a
 * RawAnswer is first held back by wait_out, then written out with its own Content-Length. The
 * connection then carries the next request, unless the answer text names "Connection: close" or
 * has no Content-Length.
 */
#include "raw_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace quillmoor::testing {

namespace {

// The first byte of a TLS handshake record, which no HTTP request line starts with.
constexpr char kTlsHandshake = 0x16;

// Where the text after the start of a header line ("\r\n" first, any case) begins in the head
// of a message; npos when no line starts so.
std::size_t after_line_start(std::string_view message, const char* start) {
    // Only the head is searched, so body text that looks like a header never matches. Because the
    // pattern starts with "\r\n", the first line of the message cannot match either.
    const std::string head(message.substr(0, message.find("\r\n\r\n")));
    const char* at = ::strcasestr(head.c_str(), start);
    // The offset just past the matched text, where the header's value begins.
    return at == nullptr ? std::string::npos : (at - head.c_str()) + std::strlen(start);
}

// The size of the whole request (head and Content-Length body) that starts buffer; 0 while
// some of it is still to come.
std::size_t whole_request_size(const std::string& buffer) {
    const std::size_t head_end = buffer.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        return 0;
    }
    const std::size_t at = after_line_start(buffer, "\r\ncontent-length:");
    // With the blank line at offset 40 and "Content-Length: 5", size is 40 + 4 + 5 = 49. A buffer
    // of 47 bytes gives 0, so serve keeps reading. strtoul skips the space before the digits.
    const std::size_t size =
        head_end + 4 +
        (at == std::string::npos ? 0 : std::strtoul(buffer.c_str() + at, nullptr, 10));
    // Bytes past size, such as a pipelined next request, stay in the buffer for the next round.
    return buffer.size() >= size ? size : 0;
}

// An answer without Content-Length ends with the connection, as does one that says so.
bool closes_connection(std::string_view answer) {
    // written_out always adds Content-Length, so a RawAnswer closes the connection only through a
    // "Connection: close" header. http_response always adds one.
    return after_line_start(answer, "\r\nconnection: close") != std::string::npos ||
           after_line_start(answer, "\r\ncontent-length:") == std::string::npos;
}

std::string written_out(const RawAnswer& answer) {
    std::string out = "HTTP/1.1 " + std::to_string(answer.status);
    if (!answer.reason.empty()) {
        out += " " + answer.reason;
    }
    out += "\r\n";
    for (const auto& [name, value] : answer.headers) {
        out += name + ": " + value + "\r\n";
    }
    // Content-Length comes from the body's size and follows the handler's own headers.
    return out + "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
}

// head_size counts the head through its blank line, so body holds exactly the bytes after it.
RawRequest parsed(std::string raw, std::size_t head_size) {
    RawRequest request;
    request.head = raw.substr(0, head_size);
    request.body = raw.substr(head_size);
    request.raw = std::move(raw);
    const std::string line = request.request_line();
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    // For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, so target is substr(4, 2) = "/a".
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    for (const std::string& header : request.header_lines()) {
        const std::size_t colon = header.find(':');
        if (colon != std::string::npos) {
            // Spaces after the colon are skipped, and a header with nothing after them gets an
            // empty value. Lines without a colon are not kept as headers.
            const std::size_t value = header.find_first_not_of(' ', colon + 1);
            request.headers.emplace_back(header.substr(0, colon),
                                         value == std::string::npos ? "" : header.substr(value));
        }
    }
    return request;
}

} // namespace

std::string RawRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        // The name is compared without regard to case, and the first matching header wins.
        if (::strcasecmp(n.c_str(), std::string(name).c_str()) == 0) {
            return v;
        }
    }
    return {};
}

std::string RawRequest::request_line() const {
    return head.substr(0, head.find("\r\n"));
}

std::vector<std::string> RawRequest::header_lines() const {
    std::vector<std::string> lines;
    // Starts at the end of the request line and stops at the empty line (end == start) that closes
    // the head.
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos || end == start) {
            break;
        }
        lines.push_back(head.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string http_response(std::string_view status, std::string_view body,
                          const std::vector<std::string>& headers) {
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
    for (const std::string& line : headers) {
        out += line + "\r\n";
    }
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    if (!handler_) {
        handler_ = [](const RawRequest&) {
            return http_response("200 OK", "ok");
        };
    }
    // The count grows at accept, before any byte is read, so connections() includes connections
    // that never sent a whole request.
    server_.start([this](FileDescriptor&) -> LoopbackServer::Serve {
        ++connections_;
        return [this](FileDescriptor connection) {
            serve(connection.get());
        };
    });
}

RawHttpServer::~RawHttpServer() {
    server_.stop();
}

std::string RawHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<RawRequest> RawHttpServer::requests() const {
    // Returns a copy taken under the lock, so the caller gets a snapshot while serve threads keep
    // appending.
    const std::lock_guard lock(mutex_);
    return requests_;
}

void RawHttpServer::record(const RawRequest& request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
}

// Lets delay_ms pass; false when the client closed meanwhile or the server is stopping.
bool RawHttpServer::wait_out(int fd, int delay_ms) const {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(delay_ms);
    int watched = fd;
    for (;;) {
        const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
        if (left <= 0) {
            return true;
        }
        if (server_.wait_readable(watched, static_cast<int>(left))) {
            char byte = 0;
            // MSG_PEEK leaves the byte for serve's next read; 0 means the client closed and a
            // negative value means an error.
            if (::recv(fd, &byte, 1, MSG_PEEK) <= 0) {
                return false;
            }
            watched = -1; // the next request is here already: wait for the time alone
        } else if (server_.stopping()) {
            return false;
        }
    }
}

void RawHttpServer::serve(int fd) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
        std::size_t size = 0;
        while ((size = whole_request_size(buffer)) == 0) {
            // Only a buffer that is not yet a whole request is checked, and a handshake byte in
            // front means no HTTP will follow.
            if (!buffer.empty() && buffer[0] == kTlsHandshake) {
                RawRequest tls; // a TLS client: recorded, then left without an answer
                tls.raw = buffer;
                record(tls);
                return;
            }
            const ssize_t got =
                server_.wait_readable(fd, -1) ? ::recv(fd, chunk, sizeof chunk, 0) : 0;
            if (got <= 0) {
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        const RawRequest request = parsed(buffer.substr(0, size), buffer.find("\r\n\r\n") + 4);
        buffer.erase(0, size);
        record(request);
        const Answer answer = handler_(request);
        const auto* raw = std::get_if<std::string>(&answer);
        const std::string out = raw ? *raw : written_out(std::get<RawAnswer>(answer));
        // Only a RawAnswer is delayed, and the delay comes before any byte is sent. A client that
        // leaves during it gets nothing.
        if ((!raw && !wait_out(fd, std::get<RawAnswer>(answer).delay_ms)) || !send_all(fd, out)) {
            return;
        }
        if (closes_connection(out)) {
            // Let the client close first, so that it reads the whole answer.
            ::shutdown(fd, SHUT_WR);
            // Reads and drops the client's bytes until it closes or stays silent for two seconds.
            // Closing at once could reset the connection before the client has read the answer.
            while (server_.wait_readable(fd, 2000) && ::recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
            return;
        }
    }
}

int unused_local_port() {
    int port = 0;
    // listen_on_loopback writes the port the system chose into port.
    listen_on_loopback(port); // closed again at once
    return port;
}

} // namespace quillmoor::testing
