// A plain HTTP/1.1 client over a socket to 127.0.0.1: it sends the
// bytes a test writes and reads answers by their Content-Length. Every read waits at most
// five seconds (a hang guard, not a measure).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor::testing {

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string header(const std::string& lower_name) const;
};

class RawClient {
public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends every byte; false once the peer is gone.
    bool send(std::string_view bytes);
    // One answer; nullopt when the connection ends or nothing comes in time. head_request:
    // the answer has no body whatever its Content-Length says.
    std::optional<Reply> read_reply(bool head_request = false);
    // True when the peer closes the connection (or resets it) within the hang guard.
    bool closed_by_peer();

private:
    bool fill();
    int fd_ = -1;
    std::string buffered_;
};

// "GET target HTTP/1.1" with a Host header and the given header lines.
std::string get_request(std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::string_view method = "GET", std::string_view host = "127.0.0.1");

// One GET on a connection of its own, with "Host: 127.0.0.1:port".
std::optional<Reply> fetch(int port, std::string_view target,
                           const std::vector<std::pair<std::string, std::string>>& headers = {});

} // namespace quillmoor::testing
