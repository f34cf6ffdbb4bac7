/*
 * A blocking HTTP/1.1 client for tests over a loopback TCP socket. RawClient connects in its
 * constructor and leaves fd_ at -1 when it cannot. send writes whole buffers. read_reply calls
 * fill to gather bytes in buffered_ until a head ending in a blank line, and then the
 * Content-Length body, have arrived. Bytes past one reply stay in buffered_ for the next
 * read_reply. get_request builds the request text, and fetch joins both for a one-shot GET.
 */
#include "raw_http_client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quillmoor::testing {

namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            // Only ASCII capitals are lowered, so header names can be looked up in lower case.
            c = char(c - 'A' + 'a');
        }
    }
    return s;
}

} // namespace

std::string Reply::header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

RawClient::RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    // With these timeouts recv and send fail after five seconds instead of blocking for good.
    // fill, send and closed_by_peer then report that as no reply or false.
    timeval guard{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a failed connect fd_ goes back to -1, so connected() is false and the destructor closes
    // nothing twice.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a gone peer into an error return instead of SIGPIPE. After a partial
        // send the rest stays in bytes for the next round.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

bool RawClient::fill() {
    char piece[65536];
    const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
    if (n <= 0) {
        return false;
    }
    buffered_.append(piece, std::size_t(n));
    return true;
}

std::optional<Reply> RawClient::read_reply(bool head_request) {
    std::size_t end;
    // A head can arrive over several reads, so the blank line is searched again after each fill.
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    Reply reply;
    // head keeps the last header line's CRLF (end + 2), so the loop below finds an end for every
    // line. The erase drops the blank line too (end + 4), leaving only body bytes and anything
    // after them.
    const std::string head = buffered_.substr(0, end + 2);
    buffered_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    // In "HTTP/1.1 200 OK" the code starts at offset 9; a line shorter than 12 characters cannot
    // hold a prefix, a space and a three-digit code.
    if (status_line.size() < 12 || status_line.compare(0, 5, "HTTP/") != 0) {
        return std::nullopt;
    }
    reply.status = std::atoi(status_line.c_str() + 9);
    // Each pass starts just after the previous CRLF. Because head ends with CRLF, the last
    // line_end + 2 equals head.size() and the loop stops there.
    for (std::size_t at = line_end + 2; at < head.size(); at = line_end + 2) {
        line_end = head.find("\r\n", at);
        const std::string line = head.substr(at, line_end - at);
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        // Only leading spaces are removed. A repeated header name keeps the value of its last
        // line.
        while (!value.empty() && value.front() == ' ') {
            value.erase(0, 1);
        }
        reply.headers[lower(line.substr(0, colon))] = value;
    }
    // A missing Content-Length makes atoll read an empty string as 0, so such a reply, like a HEAD
    // reply, is taken as having no body.
    const std::size_t length =
        head_request ? 0 : std::size_t(std::atoll(reply.header("content-length").c_str()));
    while (buffered_.size() < length) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    reply.body = buffered_.substr(0, length);
    buffered_.erase(0, length);
    return reply;
}

// Reads and discards whatever still comes until recv returns 0 (orderly close) or fails. A timeout
// fails with an errno other than ECONNRESET and gives false.
bool RawClient::closed_by_peer() {
    char piece[4096];
    while (true) {
        const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return errno == ECONNRESET;
        }
    }
}

std::string get_request(std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view method, std::string_view host) {
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    request += "Host: " + std::string(host) + "\r\n";
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    return request + "\r\n";
}

std::optional<Reply> fetch(int port, std::string_view target,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    // When the connection could not be made, send fails on fd -1 and the result is nullopt.
    RawClient client(port);
    if (!client.send(get_request(target, headers, "GET", "127.0.0.1:" + std::to_string(port)))) {
        return std::nullopt;
    }
    return client.read_reply();
}

} // namespace quillmoor::testing
