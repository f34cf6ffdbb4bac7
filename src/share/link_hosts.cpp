/*
 * Works out which hosts the printed browser links name. any_of sorts a numeric host into a
 * specific address, the IPv4 wildcard or the IPv6 wildcard. link_hosts returns a specific host as
 * it is, adding brackets for IPv6. For a wildcard it instead lists the reachable addresses taken
 * from interface_addresses, which reads them through getifaddrs. Callers pass the interface list
 * in, so link_hosts itself reads nothing from the system.
 */
#include "share/link_hosts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace quillmoor::share {

namespace {

enum class Any { no, v4, v6 };

Any any_of(std::string_view host) {
    std::string plain(host);
    if (plain.size() >= 2 && plain.front() == '[' && plain.back() == ']') {
        plain = plain.substr(1, plain.size() - 2);
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, plain.c_str(), &v4) == 1) {
        return v4.s_addr == htonl(INADDR_ANY) ? Any::v4 : Any::no;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, plain.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_UNSPECIFIED(&v6) ? Any::v6 : Any::no;
    }
    return Any::no;
}

} // namespace

bool is_every_address(std::string_view host) {
    return any_of(host) != Any::no;
}

std::vector<std::string> link_hosts(std::string_view host,
                                    const std::vector<sockaddr_storage>& interfaces) {
    const Any any = any_of(host);
    if (any == Any::no) {
        const bool v6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
        return {v6 ? "[" + std::string(host) + "]" : std::string(host)};
    }
    std::vector<std::string> hosts;
    // Keeps the first occurrence and drops repeats, so an address held by two interfaces appears
    // once, in interface order.
    const auto add = [&hosts](std::string text) {
        if (std::find(hosts.begin(), hosts.end(), text) == hosts.end()) {
            hosts.push_back(std::move(text));
        }
    };
    // IPv4 first: the form people read and type most easily.
    for (const sockaddr_storage& address : interfaces) {
        if (address.ss_family != AF_INET) {
            continue;
        }
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        const std::uint32_t value = ntohl(v4.sin_addr.s_addr);
        if ((value >> 24) == 127 || value == INADDR_ANY || (value >> 16) == 0xA9FE) {
            continue; // loopback, unspecified, link-local (169.254/16: no DHCP answered)
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        add(text);
    }
    if (any == Any::v6) {
        for (const sockaddr_storage& address : interfaces) {
            if (address.ss_family != AF_INET6) {
                continue;
            }
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
            // Link-local addresses need the interface's name in the link, which browsers refuse.
            if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr) ||
                IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr) || IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
                continue;
            }
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            add("[" + std::string(text) + "]");
        }
    }
    return hosts;
}

std::vector<sockaddr_storage> interface_addresses() {
    std::vector<sockaddr_storage> out;
    ifaddrs* list = nullptr;
    // On failure the list is empty, and link_hosts then returns nothing for a wildcard host.
    if (::getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // Only interfaces that are up and have an address are kept; other families, such as packet
        // addresses, are skipped below.
        if (item->ifa_addr == nullptr || (item->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        sockaddr_storage address{};
        if (item->ifa_addr->sa_family == AF_INET) {
            // Only the family's own sockaddr size is copied into the zeroed storage, because the
            // source is no larger than that.
            std::memcpy(&address, item->ifa_addr, sizeof(sockaddr_in));
        } else if (item->ifa_addr->sa_family == AF_INET6) {
            std::memcpy(&address, item->ifa_addr, sizeof(sockaddr_in6));
        } else {
            continue;
        }
        out.push_back(address);
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace quillmoor::share
