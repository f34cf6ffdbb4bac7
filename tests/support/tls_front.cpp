/*
 * Puts a TLS endpoint on loopback in front of a plain HTTP port. The constructor builds an SSL_CTX
 * from the test certificates, binds an ephemeral listener and starts accept_loop, which gives each
 * connection a thread running serve. serve runs the handshake under a time limit, counts
 * handshakes, resumptions and refusals, opens a plain connection to the backend and relays bytes
 * both ways. Live sockets are kept in open_fds_ under mutex_. The destructor wakes the acceptor
 * through stop_pipe_, shuts those sockets down to end blocked relays, joins every thread and
 * closes what is left.
 */
#include "tls_front.h"

#include "loopback_server.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillmoor::testing {

namespace {

// A client that connects but never finishes its handshake makes SSL_accept fail after this many
// seconds instead of holding a thread.
constexpr int handshake_limit_s = 10;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

SSL_CTX* make_context(const TestCertificates& certificates, TlsVersions versions) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        return nullptr;
    }
    // up_to_1_2 caps the protocol at TLS 1.2; otherwise the library's own maximum applies.
    if (versions == TlsVersions::up_to_1_2) {
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    }
    std::unique_ptr<BIO, BioFree> cert_bio(
        BIO_new_mem_buf(certificates.cert.data(), static_cast<int>(certificates.cert.size())));
    std::unique_ptr<BIO, BioFree> key_bio(
        BIO_new_mem_buf(certificates.key.data(), static_cast<int>(certificates.key.size())));
    X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key =
        key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // Both free calls below run on every path; X509_free and EVP_PKEY_free do nothing with null.
    const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    static const unsigned char id[] = "quillmoor-test";
    // sizeof id - 1 leaves out the string's terminating NUL.
    if (!ok || SSL_CTX_set_session_id_context(ctx, id, sizeof id - 1) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // Sessions resume by the server's cache (TLS 1.2) and by tickets (TLS 1.3).
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    return ctx;
}

int port_of(const std::string& url) {
    const std::size_t host = url.find("://");
    const std::size_t colon = url.find(':', host == std::string::npos ? 0 : host + 3);
    return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TlsFront::TlsFront(const std::string& plain_url, const TestCertificates& certificates,
                   TlsVersions versions)
    : backend_port_(port_of(plain_url)), context_(make_context(certificates, versions)) {
    // OpenSSL writes with send() without MSG_NOSIGNAL: a client that has gone must not end the
    // test's process.
    std::signal(SIGPIPE, SIG_IGN);
    // Without a context or a stop pipe no listener is opened and no thread starts.
    if (context_ == nullptr || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from zero-initialisation, so bind takes an ephemeral port and getsockname
    // reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    listener_ = fd;
    port_ = ntohs(address.sin_port);
    // The thread starts only once listener_ and port_ are set, since accept_loop polls listener_.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsFront::~TlsFront() {
    // The order matters. The flag and the pipe byte end accept_loop, and joining it stops threads_
    // from growing. Shutting down the tracked sockets wakes relays blocked on them, so the serve
    // threads can be joined. Only then are the remaining descriptors closed and the context freed.
    stopping_ = true;
    if (stop_pipe_[1] >= 0) {
        const char byte = 0;
        (void)::write(stop_pipe_[1], &byte, 1);
    }
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    {
        const std::lock_guard lock(mutex_);
        for (const int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (std::thread& t : threads_) {
        t.join();
    }
    for (const int fd : {listener_, stop_pipe_[0], stop_pipe_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string TlsFront::url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

void TlsFront::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // A byte on the stop pipe, or the flag seen after any wake-up, ends the loop.
        if (::poll(fds, 2, -1) < 0 || stopping_ || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An accept that fails, such as for a client already gone, is skipped and the loop
            // polls again.
            continue;
        }
        // track refuses under mutex_ once stopping_ is set, so no socket joins open_fds_ after the
        // destructor has shut down the ones there.
        if (!track(fd)) {
            ::close(fd);
            return;
        }
        // threads_ is changed only on this thread, and the destructor reads it only after joining
        // this thread.
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

bool TlsFront::track(int fd) {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
        return false;
    }
    open_fds_.insert(fd);
    return true;
}

void TlsFront::untrack(int fd) {
    const std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
}

void TlsFront::serve(int fd) {
    // The receive timeout bounds each read inside SSL_accept.
    timeval limit{handshake_limit_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
        // resumed_ counts the subset of successful handshakes that reused an earlier session.
        ++handshakes_;
        if (SSL_session_reused(ssl) == 1) {
            ++resumed_;
        }
        // The limit is lifted after the handshake, since relay waits with poll and a kept-alive
        // connection may idle longer.
        timeval none{0, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        const int server = connect_to(backend_port_);
        // The backend socket is tracked too, so the destructor's shutdown also wakes a relay
        // waiting on the backend.
        if (server >= 0 && track(server)) {
            relay(ssl, fd, server);
            untrack(server);
        }
        if (server >= 0) {
            ::close(server);
        }
    } else if (ssl != nullptr) {
        // Counts failed handshakes only; a connection whose SSL could not be created counts as
        // neither.
        ++refused_;
    }
    SSL_free(ssl);
    untrack(fd);
    ::close(fd);
}

// Bytes both ways until either side ends.
void TlsFront::relay(void* handle, int client, int server) {
    SSL* ssl = static_cast<SSL*>(handle);
    char buffer[64 * 1024];
    while (!stopping_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        // Bytes already decrypted inside the SSL object do not show on the socket, so poll is
        // skipped while any are pending. The 200 ms timeout lets the loop see stopping_.
        if (SSL_pending(ssl) == 0 && ::poll(fds, 2, 200) < 0) {
            return;
        }
        if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                const int error = SSL_get_error(ssl, n);
                // WANT_READ or WANT_WRITE mean no application data yet, for example a partial
                // record or a TLS 1.3 post-handshake message, so the loop waits again.
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    continue;
                }
                return;
            }
            if (!send_all(server, std::string_view(buffer, static_cast<std::size_t>(n)))) {
                return;
            }
        }
        // When poll was skipped, revents is still 0 from initialisation, so the backend side waits
        // for a round in which poll ran.
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // The server closed or reset: the client's connection is closed as a TLS server
                // closes one, with its close_notify (after an abrupt end the client's library
                // would no longer offer the session).
                (void)SSL_shutdown(ssl);
                return;
            }
            if (SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) {
                return;
            }
        }
    }
}

} // namespace quillmoor::testing
