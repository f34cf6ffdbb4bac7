/*
 * Opens the service's listening socket and turns a connected peer's address into the numeric Peer
 * form. listen_on tries each address that getaddrinfo returns until one binds and listens. peer_of
 * reports an IPv4 address the same way whether it arrives on an IPv4 socket or mapped into IPv6.
 * For IPv6 peers it groups each /64 network under one guess_id.
 */
#include "share/listen_socket.h"

#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace quillmoor::share {

// A listening TCP socket on host:port; an empty owner when none can be made.
FileDescriptor listen_on(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // The port is passed as a decimal string, which AI_NUMERICSERV lets getaddrinfo take without a
    // service lookup.
    const std::string service = std::to_string(port);
    // An empty host becomes nullptr, and with AI_PASSIVE getaddrinfo then yields the wildcard
    // addresses.
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) !=
        0) {
        return {};
    }
    // Frees the result list on every return, including the one that hands back fd.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        FileDescriptor fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd) {
            continue;
        }
        // SO_REUSEADDR lets a restarted service bind the port while the previous run's connections
        // linger in TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A socket that cannot bind or listen is dropped as fd leaves scope, and the next
        // candidate is tried.
        if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd.get(), 1024) == 0) {
            return fd;
        }
    }
    return {};
}

// One network's share of IPv6 addresses (a /64) counts as one guesser.
Peer peer_of(const sockaddr_storage& address) {
    Peer peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        peer.port = ntohs(v4.sin_port);
        peer.loopback = (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
        peer.text = text;
        peer.guess_id = peer.text;
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        peer.port = ntohs(v6.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            in_addr v4{};
            // Bytes 12 to 15 of a mapped address hold the IPv4 address, already in network order.
            std::memcpy(&v4, v6.sin6_addr.s6_addr + 12, 4);
            ::inet_ntop(AF_INET, &v4, text, sizeof text);
            peer.loopback = (ntohl(v4.s_addr) >> 24) == 127;
            peer.text = text;
            peer.guess_id = peer.text;
        } else {
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            peer.loopback = IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
            peer.text = text;
            in6_addr network = v6.sin6_addr;
            // Zeroing the low 8 bytes keeps the /64 prefix: 2001:db8:1:2:aa:bb:cc:dd becomes
            // "2001:db8:1:2::/64".
            std::memset(network.s6_addr + 8, 0, 8);
            char prefix[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET6, &network, prefix, sizeof prefix);
            peer.guess_id = std::string(prefix) + "/64";
        }
    }
    return peer;
}

} // namespace quillmoor::share
