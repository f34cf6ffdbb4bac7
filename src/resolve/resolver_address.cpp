/*
 * Checks a resolver address and returns a message naming the first thing wrong with it. The host
 * is split into name and port, bracketed IPv6 first and otherwise at the last colon. The name is
 * then checked character by character, and a port that is present must be a whole number from 1 to
 * 65535.
 */
#include "resolve/resolver_address.h"

#include "text/ascii.h"

#include <charconv>

namespace quillmoor {

namespace {

bool host_character(char c, bool in_brackets) {
    if (is_ascii_alnum(c) || c == '.' || c == '-') {
        return true;
    }
    return in_brackets ? c == ':' : c == '_';
}

} // namespace

std::string resolver_address_problem(const std::string& host) {
    std::string name = host;
    std::string port;
    bool brackets = false;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) {
            return "the address '" + host + "' lacks its closing ']'";
        }
        brackets = true;
        name = host.substr(1, close - 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return "'" + rest + "' after the address is neither nothing nor ':PORT'";
        }
        if (!rest.empty()) {
            port = rest.substr(1);
        }
        // A bare ':' is stored as ":" rather than left empty, so the port check below still runs
        // and refuses it; its message then shows an empty port.
        if (rest == ":") {
            port = ":"; // an empty port is refused below
        }
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
        // Without brackets, the last colon splits, so "a:b:80" gives the name "a:b", which fails
        // the character check with the IPv6 hint.
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (port.empty()) {
            port = ":";
        }
    }
    if (name.empty()) {
        return "the host name is missing in '" + host + "'";
    }
    // Inside brackets ':' is allowed but '_' is not; outside brackets it is the reverse.
    for (const char c : name) {
        if (!host_character(c, brackets)) {
            return "the host name '" + name + "' may hold only letters, digits, '.', '-' and '_'" +
                   (name.find(':') != std::string::npos ? " (an IPv6 address goes in brackets)"
                                                        : "");
        }
    }
    if (!port.empty()) {
        unsigned value = 0;
        // from_chars refuses a leading sign or blank, a trailing byte such as in "80x" fails the
        // end check, and a value too large for unsigned is an error.
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value < 1 ||
            value > 65535) {
            return "the port must be a number from 1 to 65535, not '" +
                   (port == ":" ? std::string() : port) + "'";
        }
    }
    return {};
}

} // namespace quillmoor
