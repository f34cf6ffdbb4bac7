/*
 * Parses trusted-proxy networks and forwarded client addresses into one 16-byte form, with IPv4
 * mapped under ::ffff, so that a single bitwise prefix test serves both families. parse_network
 * turns text and prefix into that form, counting the prefix over all 128 bits. in_network compares
 * a socket address against it bit by bit. last_forwarded takes the final X-Forwarded-For entry and
 * builds a sockaddr_storage from it.
 */
#include "share/forwarded_client.h"

#include "text/ascii.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace quillmoor::share {

namespace {

// IPv4 as ::ffff:a.b.c.d, so that one comparison serves both families.
std::optional<std::array<std::uint8_t, 16>> bytes_of(std::string_view text, bool& v4) {
    // inet_pton needs a NUL-terminated string, hence the copy.
    const std::string plain(text);
    std::array<std::uint8_t, 16> out{};
    in_addr four{};
    if (::inet_pton(AF_INET, plain.c_str(), &four) == 1) {
        out[10] = out[11] = 0xFF;
        std::memcpy(out.data() + 12, &four, 4);
        v4 = true;
        return out;
    }
    in6_addr six{};
    if (::inet_pton(AF_INET6, plain.c_str(), &six) == 1) {
        std::memcpy(out.data(), &six, 16);
        v4 = false;
        return out;
    }
    return std::nullopt;
}

// Any family other than AF_INET or AF_INET6 yields all zeros, and in_network refuses those before
// comparing.
std::array<std::uint8_t, 16> bytes_of(const sockaddr_storage& address) {
    std::array<std::uint8_t, 16> out{};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        out[10] = out[11] = 0xFF;
        std::memcpy(out.data() + 12, &v4.sin_addr, 4);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(out.data(), &v6.sin6_addr, 16);
    }
    return out;
}

} // namespace

std::optional<Network> parse_network(std::string_view text) {
    const std::size_t slash = text.find('/');
    bool v4 = false;
    const auto bytes = bytes_of(text.substr(0, slash), v4);
    if (!bytes) {
        return std::nullopt;
    }
    Network network;
    network.bytes = *bytes;
    const unsigned width = v4 ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        // Only one to three ASCII digits are allowed, so stoul cannot throw or overflow. A sign or
        // blank is refused.
        if (digits.empty() || digits.size() > 3 || !all_of_class(digits, is_ascii_digit)) {
            return std::nullopt;
        }
        prefix = unsigned(std::stoul(std::string(digits)));
        if (prefix > width) {
            return std::nullopt;
        }
    }
    network.prefix = prefix + (128 - width);
    // Bits past the prefix must be clear: "10.1.2.3/8" is more likely a slip than a network.
    for (unsigned bit = network.prefix; bit < 128; ++bit) {
        if ((network.bytes[bit / 8] >> (7 - bit % 8) & 1) != 0) {
            return std::nullopt;
        }
    }
    return network;
}

bool in_network(const Network& network, const sockaddr_storage& address) {
    const auto bytes = bytes_of(address);
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) {
        return false;
    }
    // Bits are compared from the top bit of byte 0 onward, only up to the prefix. A prefix of 128
    // matches exactly one address.
    for (unsigned bit = 0; bit < network.prefix; ++bit) {
        const unsigned shift = 7 - bit % 8;
        if ((bytes[bit / 8] >> shift & 1) != (network.bytes[bit / 8] >> shift & 1)) {
            return false;
        }
    }
    return true;
}

std::optional<sockaddr_storage> last_forwarded(std::string_view forwarded_for) {
    const std::size_t comma = forwarded_for.rfind(',');
    std::string_view last = trimmed_blanks(
        comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    // A bracketed IPv6 entry such as "[::1]" is unwrapped. "[]" is left as it is and then refused.
    if (last.size() > 2 && last.front() == '[' && last.back() == ']') {
        last = last.substr(1, last.size() - 2);
    }
    bool v4 = false;
    if (last.empty() || last.size() > 45 || !bytes_of(last, v4)) {
        return std::nullopt;
    }
    // Zero-initialised, so the port is 0. The text is then parsed again, straight into the
    // family's address field.
    sockaddr_storage out{};
    const std::string plain(last);
    if (v4) {
        auto& a = reinterpret_cast<sockaddr_in&>(out);
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, plain.c_str(), &a.sin_addr);
    } else {
        auto& a = reinterpret_cast<sockaddr_in6&>(out);
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, plain.c_str(), &a.sin6_addr);
    }
    return out;
}

} // namespace quillmoor::share
