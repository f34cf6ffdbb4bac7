/*
 * Runs a test HTTP proxy on a LoopbackServer. Each accepted connection goes to serve, which reads
 * the request head up to its blank line, checks Basic proxy credentials, and then either opens a
 * CONNECT tunnel or relays an absolute-URI request. forward rewrites the request into origin form
 * with Connection: close, then relays the answer's head and body. tunnel answers 200 and copies
 * bytes both ways through relay_both_ways. Both reach their server only through connect_loopback;
 * the counters are atomics and targets_ is guarded by mutex_ because connections are served
 * concurrently.
 */
#include "proxy_server.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace quillmoor::testing {

namespace {

// The largest request or answer head read before giving up. The loops check it before each recv,
// so a head may exceed it by up to one 16384-byte chunk before the connection is dropped.
constexpr std::size_t head_limit = 64 * 1024;
constexpr int read_wait_ms = 10000; // the longest wait for the next bytes of either side

// ASCII-only lower-casing, so header names compare case-insensitively without any locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The value of the first header line named name (any letter case) in head; empty without one.
std::string header_value(const std::string& head, std::string_view name) {
    // The leading CRLF means only a name at the start of a header line matches, never the request
    // line or text inside a value; e.g. "Proxy-Authorization" is sought as
    // "\r\nproxy-authorization:".
    const std::string wanted = "\r\n" + lower(name) + ":";
    // The lower-cased copy has the same length as head, so the offset found there is valid in
    // head, and the value is taken from head with its original case.
    const std::string folded = lower(head);
    const std::size_t at = folded.find(wanted);
    if (at == std::string::npos) {
        return {};
    }
    std::size_t start = at + wanted.size();
    // Every caller here passes a head ending with the blank line, so a line end is found. Leading
    // spaces are trimmed, but trailing ones stay in the value.
    const std::size_t end = head.find("\r\n", start);
    while (start < end && head[start] == ' ') {
        ++start;
    }
    return head.substr(start, end - start);
}

// head without the header lines named in drop (lower case), the empty line that ends it too.
std::string head_without(const std::string& head, const std::vector<std::string>& drop) {
    std::string out;
    std::size_t start = 0;
    while (start < head.size()) {
        const std::size_t end = head.find("\r\n", start);
        // The first empty line ends the head, so the result lacks the blank line; callers append
        // their own Connection line and the final CRLF.
        if (end == std::string::npos || end == start) {
            break;
        }
        const std::string line = head.substr(start, end - start);
        // Without a colon, find returns npos and the whole line becomes the name.
        const std::string name = lower(line.substr(0, line.find(':')));
        bool dropped = false;
        for (const std::string& d : drop) {
            dropped = dropped || name == d;
        }
        // The first line (the request or status line) is always kept, whatever its first word
        // lower-cases to.
        if (!dropped || start == 0) {
            out += line + "\r\n";
        }
        start = end + 2;
    }
    return out;
}

std::string base64(std::string_view in) {
    // EVP_EncodeBlock writes 4 bytes per 3 input bytes, rounded up, plus a NUL; e.g. "user:pass"
    // (9 bytes) needs 12 + 1. The resize to the returned length drops the NUL.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Every answer the proxy makes itself has no body and closes; extra holds additional header lines,
// each ending in CRLF.
std::string answer(int status, std::string_view reason, std::string_view extra = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
           std::string(extra) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// A connection to a server on 127.0.0.1 named by "127.0.0.1:PORT" or "localhost:PORT"; an
// empty owner for any other host: the proxy never leaves the loopback network.
FileDescriptor connect_loopback(std::string_view authority) {
    // The last colon separates the port, so "localhost:8080" gives host "localhost" and port 8080.
    // A non-numeric port reads as 0 and is refused by the range check.
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    const std::string_view host = authority.substr(0, colon);
    const int port = std::atoi(std::string(authority.substr(colon + 1)).c_str());
    if ((host != "127.0.0.1" && host != "localhost") || port <= 0 || port > 65535) {
        return {};
    }
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Both accepted host names are dialled as the IPv4 loopback address, with no name lookup.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A socket failure or a refused connection gives an empty owner, which the callers answer with
    // 502.
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return fd;
}

} // namespace

ProxyServer::ProxyServer(ProxyServerOptions options) : options_(std::move(options)) {
    // Every connection is admitted. The returned closure takes the connection by value, so the
    // descriptor stays owned for the whole of serve.
    server_.start([this](FileDescriptor&) -> LoopbackServer::Serve {
        return [this](FileDescriptor connection) {
            serve(connection.get());
        };
    });
}

ProxyServer::~ProxyServer() {
    // stop runs first, while options_, the counters and targets_ that the connection threads use
    // still exist.
    server_.stop();
}

std::string ProxyServer::url(const std::string& credentials) const {
    return "http://" + (credentials.empty() ? std::string() : credentials + "@") +
           "127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> ProxyServer::targets() const {
    const std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so a test can read it while connections still append.
    return targets_;
}

void ProxyServer::note_target(const std::string& target) {
    const std::lock_guard lock(mutex_);
    targets_.push_back(target);
}

void ProxyServer::serve(int client) {
    std::string buffer;
    char chunk[16384];
    // The silent proxy polls in 200 ms steps so that it notices a stop or the client's close
    // within that time; it reads data only to discard it.
    if (options_.silent) {
        // Takes what comes, for a minute at most, and says nothing.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (server_.wait_readable(client, 200) && ::recv(client, chunk, sizeof chunk, 0) <= 0) {
                return;
            }
            if (server_.stopping()) {
                return;
            }
        }
        return;
    }
    std::size_t end = std::string::npos;
    // Reads until the blank line that ends the head; anything after it (body bytes, or early
    // tunnel bytes) stays in buffer.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // An oversize head, or 10 s without bytes, ends the connection with no answer.
        if (buffer.size() > head_limit || !server_.wait_readable(client, read_wait_ms)) {
            return;
        }
        const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        // A method begins with a letter: a SOCKS greeting (0x04, 0x05) or a TLS record (0x16)
        // is refused before the client waits for more.
        const char first = buffer.front();
        if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
            ++refused_;
            send_all(client, answer(400, "Bad Request"));
            return;
        }
    }

    // head keeps its final CRLF CRLF, which header_value and head_without rely on; rest is
    // whatever the client sent past the head, passed on to the server.
    const std::string head = buffer.substr(0, end + 4);
    const std::string rest = buffer.substr(end + 4);
    const std::size_t first_space = head.find(' ');
    // The request line is METHOD SP TARGET SP VERSION; without two spaces there is no target.
    const std::size_t second_space = head.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) {
        ++refused_;
        send_all(client, answer(400, "Bad Request"));
        return;
    }
    const std::string method = head.substr(0, first_space);
    const std::string target = head.substr(first_space + 1, second_space - first_space - 1);
    // The check comes before the method is looked at, so CONNECT and plain requests need the same
    // credentials. The comparison is exact, so "basic" in lower case or trailing spaces are
    // refused.
    if (!options_.credentials.empty() &&
        header_value(head, "Proxy-Authorization") != "Basic " + base64(options_.credentials)) {
        ++refused_;
        send_all(client, answer(407, "Proxy Authentication Required",
                                "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"));
        return;
    }
    if (method == "CONNECT") {
        if (options_.refuse_connect) {
            ++refused_;
            send_all(client, answer(403, "Forbidden"));
            return;
        }
        tunnel(client, target, rest);
    } else if (target.starts_with("http://")) {
        forward(client, head, rest, target);
    } else {
        ++refused_;
        send_all(client, answer(400, "Bad Request"));
    }
}

void ProxyServer::forward(int client, const std::string& head, std::string rest,
                          const std::string& uri) {
    const std::size_t host_start = std::string_view("http://").size();
    const std::size_t path_start = std::min(uri.find('/', host_start), uri.size());
    const std::string authority = uri.substr(host_start, path_start - host_start);
    const std::string path = path_start < uri.size() ? uri.substr(path_start) : "/";
    FileDescriptor server = connect_loopback(authority);
    if (!server) {
        ++refused_;
        send_all(client, answer(502, "Bad Gateway"));
        return;
    }
    // Counted and noted only once the server is reached, so a 502 counts as refused instead.
    ++forwarded_;
    note_target(uri);
    // The request in origin form, without the proxy's own lines, closing after its answer.
    const std::string method = head.substr(0, head.find(' '));
    std::string request =
        head_without(head, {"proxy-authorization", "proxy-connection", "connection", "keep-alive"});
    // Replaces the absolute URI on the request line with the path, keeping the method, because the
    // origin server expects origin form.
    request.replace(0, request.find("\r\n"), method + " " + path + " HTTP/1.1");
    // Makes the server close after one answer, which the body loop below relies on when no length
    // is given.
    request += "Connection: close\r\n\r\n";
    if (!send_all(server.get(), request + rest)) {
        return;
    }
    // The answer's head, said to close; then its body: as many bytes as it announces, or all
    // until the server closes.
    std::string buffer;
    char chunk[16384];
    std::size_t end = std::string::npos;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > head_limit || !server_.wait_readable(server.get(), read_wait_ms)) {
            return;
        }
        const ssize_t got = ::recv(server.get(), chunk, sizeof chunk, 0);
        if (got <= 0) {
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string answer_head = buffer.substr(0, end + 4);
    rest = buffer.substr(end + 4);
    const std::string length_text = header_value(answer_head, "Content-Length");
    // The status code starts at offset 9 of "HTTP/1.1 200 OK". The min with end keeps a very short
    // head from being read past its first line.
    const int status = std::atoi(answer_head.c_str() + std::min<std::size_t>(9, end));
    const bool no_body = method == "HEAD" || status == 204 || status == 304;
    // left counts body bytes still to relay. Answers that never carry a body get 0 whatever
    // Content-Length says, and -1 means no length, so the body runs until the server closes.
    long long left = no_body ? 0 : (length_text.empty() ? -1 : std::atoll(length_text.c_str()));
    std::string out = head_without(answer_head, {"connection", "keep-alive"});
    out += "Connection: close\r\n\r\n";
    // Bytes past the announced body are dropped; e.g. Content-Length 5 with 8 bytes after the head
    // sends 5.
    if (left >= 0 && static_cast<long long>(rest.size()) > left) {
        rest.resize(static_cast<std::size_t>(left));
    }
    if (!send_all(client, out + rest)) {
        return;
    }
    if (left >= 0) {
        left -= static_cast<long long>(rest.size());
    }
    // The loop stops at the announced length, on the server's close or error, after 10 s of
    // silence, or when the client stops taking bytes.
    while (left != 0 && server_.wait_readable(server.get(), read_wait_ms)) {
        const std::size_t want =
            left < 0 ? sizeof chunk : std::min<std::size_t>(sizeof chunk, std::size_t(left));
        const ssize_t got = ::recv(server.get(), chunk, want, 0);
        if (got <= 0 || !send_all(client, std::string_view(chunk, std::size_t(got)))) {
            break;
        }
        if (left > 0) {
            left -= got;
        }
    }
    // Let the client close first, so that it reads the whole answer.
    ::shutdown(client, SHUT_WR);
    while (server_.wait_readable(client, 2000) && ::recv(client, chunk, sizeof chunk, 0) > 0) {
    }
}

void ProxyServer::tunnel(int client, const std::string& authority, const std::string& rest) {
    // authority is the CONNECT target as written, so only loopback targets with a port succeed.
    FileDescriptor server = connect_loopback(authority);
    if (!server) {
        ++refused_;
        send_all(client, answer(502, "Bad Gateway"));
        return;
    }
    ++tunnels_;
    note_target(authority);
    // The 200 goes out before any bytes the client sent right after the CONNECT head are passed on
    // to the server.
    if (!send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") ||
        !send_all(server.get(), rest)) {
        return;
    }
    relay_both_ways(client, server.get());
}

// Copies what either side sends to the other until one closes, nothing moves for the read
// wait, or the proxy stops.
bool ProxyServer::relay_both_ways(int a, int b) {
    char chunk[16384];
    // quiet_since resets whenever either side is ready, so a tunnel that keeps moving bytes is
    // never timed out.
    auto quiet_since = std::chrono::steady_clock::now();
    while (!server_.stopping()) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        // The 200 ms poll lets the loop notice a stop and measure idle time.
        const int ready = ::poll(fds, 2, 200);
        if (ready < 0) {
            return false;
        }
        if (ready == 0) {
            if (std::chrono::steady_clock::now() - quiet_since >
                std::chrono::milliseconds(read_wait_ms)) {
                return false;
            }
            continue;
        }
        quiet_since = std::chrono::steady_clock::now();
        for (int i = 0; i < 2; ++i) {
            // POLLHUP or POLLERR also lead to recv, which then returns 0 or -1 and ends the relay.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
            // true means one side closed or a send failed; timeouts, a poll error and a stop
            // return false.
            if (got <= 0 || !send_all(fds[1 - i].fd, std::string_view(chunk, std::size_t(got)))) {
                return true;
            }
        }
    }
    return false;
}

} // namespace quillmoor::testing
