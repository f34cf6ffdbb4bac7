/*
 * Decides whether a resolver address points at this computer: host_name strips a port or IPv6
 * brackets, the rest is lowered to ASCII lower case, and names_this_computer compares it with
 * localhost, ::1 or a dotted 127.x.y.z address.
 */
#include "resolve/local_resolver.h"

#include "text/ascii.h"

namespace quillmoor {

namespace {

// The host without its port and brackets.
std::string_view host_name(std::string_view host) {
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        return host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    }
    // Without brackets the last colon starts the port, so an unbracketed "::1" becomes ":", which
    // matches nothing.
    const std::size_t colon = host.rfind(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

// A dotted IPv4 address of the loopback network 127.0.0.0/8.
bool is_loopback_ipv4(std::string_view name) {
    int parts = 0;
    std::size_t from = 0;
    // The loop runs once more after a trailing dot, so "127.0.0.1." gives an empty last part and
    // fails.
    while (from <= name.size()) {
        std::size_t end = name.find('.', from);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view part = name.substr(from, end - from);
        if (part.empty() || part.size() > 3) {
            return false;
        }
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (parts == 0 && value != 127)) {
            return false;
        }
        ++parts;
        from = end + 1;
    }
    return parts == 4;
}

} // namespace

bool names_this_computer(std::string_view host) {
    const std::string name = ascii_lowered(host_name(host));
    return name == "localhost" || name == "::1" || is_loopback_ipv4(name);
}

} // namespace quillmoor
