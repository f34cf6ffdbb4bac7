// The service's sockets: the listening one, and the numeric addresses of both ends.
#pragma once

#include "base/file_descriptor.h"

#include <string>

#include <sys/socket.h>

namespace quillmoor::share {

// A non-blocking listening TCP socket on host:port (the first address host resolves to that
// can be bound); an empty owner when none can be made.
FileDescriptor listen_on(const std::string& host, int port);

// The numeric form of an address: IPv4 mapped into IPv6 as IPv4.
struct Peer {
    std::string text;     // "127.0.0.1", "::1"
    std::string guess_id; // for the pass-code guard: IPv4 as it is, IPv6 as its /64
    int port = -1;
    bool loopback = false; // 127.0.0.0/8 or ::1
};

Peer peer_of(const sockaddr_storage& address);

} // namespace quillmoor::share
