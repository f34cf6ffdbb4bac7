// A TLS server on 127.0.0.1 in front of a plain HTTP test server (the range server): it takes
// each TLS connection with the certificate it is given and relays its bytes both ways to a
// connection of its own to the server behind it, so the requests are handled there as over
// plain HTTP. It counts the full handshakes and the resumed sessions; each connection runs on a
// thread of its own, and the destructor ends them all.
#pragma once

#include "test_certificates.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor::testing {

// The TLS versions the front accepts. Over TLS 1.3 a session resumes with a ticket the server
// sends after the handshake, and a connection that starts while another's new ticket is on its
// way may still make a full handshake; over TLS 1.2 every connection after the first resumes.
enum class TlsVersions { any, up_to_1_2 };

class TlsFront {
public:
    // In front of the server that plain_url ("http://127.0.0.1:PORT/...") names.
    TlsFront(const std::string& plain_url, const TestCertificates& certificates,
             TlsVersions versions = TlsVersions::any);
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;
    ~TlsFront();

    bool ready() const { return listener_ >= 0 && context_ != nullptr; }
    // "https://HOST:PORT" followed by path.
    std::string url(const std::string& host = "localhost",
                    const std::string& path = "/file.bin") const;
    // Handshakes that completed, and how many of them resumed an earlier session.
    int handshakes() const { return handshakes_; }
    int resumed() const { return resumed_; }
    // Handshakes the client broke off (a certificate it refused).
    int refused() const { return refused_; }

private:
    void accept_loop();
    void serve(int fd);
    void relay(void* ssl, int client, int server);
    bool track(int fd);
    void untrack(int fd);

    int backend_port_ = 0;
    void* context_ = nullptr; // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<int> handshakes_{0};
    std::atomic<int> resumed_{0};
    std::atomic<int> refused_{0};
    std::mutex mutex_;
    std::set<int> open_fds_; // shut down by the destructor to end blocked reads and writes
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace quillmoor::testing
