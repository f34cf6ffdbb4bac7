// The client behind a reverse proxy: the networks whose peers are trusted to say who their
// client is (--trusted-proxy ADDR or ADDR/PREFIX, IPv4 or IPv6), and the client's address as
// such a proxy gives it, the last entry of X-Forwarded-For (the one the proxy itself added;
// entries before it come from the client and prove nothing).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/socket.h>

namespace quillmoor::share {

struct Network {
    std::array<std::uint8_t, 16> bytes{}; // IPv6; IPv4 as ::ffff:a.b.c.d
    unsigned prefix = 128;                // leading bits that count
};

// "192.168.1.10", "10.0.0.0/8", "::1", "fd00::/8"; nullopt for anything else (a host name, a
// prefix longer than the address, bits set past the prefix, blanks).
std::optional<Network> parse_network(std::string_view text);

// Whether address (IPv4, IPv6 or IPv4 mapped into IPv6) lies in network.
bool in_network(const Network& network, const sockaddr_storage& address);

// The last entry of an X-Forwarded-For value (several header lines joined with commas) as an
// address, port 0; nullopt when that entry is not a plain IPv4 or IPv6 address.
std::optional<sockaddr_storage> last_forwarded(std::string_view forwarded_for);

} // namespace quillmoor::share
