// Addresses as the service judges them: loopback by the address itself, IPv4 mapped into IPv6
// as IPv4, the guessers of pass codes known by their IPv6 network, and the hosts its browser
// links name.
#include "share/link_hosts.h"
#include "share/listen_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace quillmoor::share;
using quillmoor::FileDescriptor;

namespace {

sockaddr_storage address_of(const char* text, int port) {
    sockaddr_storage storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    if (::inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(std::uint16_t(port));
        return storage;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    EXPECT_EQ(::inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(std::uint16_t(port));
    return storage;
}

TEST(ListenSocket, PeersAreJudgedByAddress) {
    const struct {
        const char* address;
        const char* text;
        const char* guess_id;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
        {"127.255.0.9", "127.255.0.9", "127.255.0.9", true},
        {"128.0.0.1", "128.0.0.1", "128.0.0.1", false},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0", false},
        {"192.168.1.20", "192.168.1.20", "192.168.1.20", false},
        {"::1", "::1", "::/64", true},
        {"::", "::", "::/64", false},
        {"::ffff:127.0.0.2", "127.0.0.2", "127.0.0.2", true},
        {"::ffff:10.1.2.3", "10.1.2.3", "10.1.2.3", false},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2:aaaa:bbbb:cccc:dddd",
         "2001:db8:1:2::/64", false},
        {"2001:db8:1:2::77", "2001:db8:1:2::77", "2001:db8:1:2::/64", false},
    };
    for (const auto& c : cases) {
        const Peer peer = peer_of(address_of(c.address, 18936));
        EXPECT_EQ(peer.text, c.text) << c.address;
        EXPECT_EQ(peer.guess_id, c.guess_id) << c.address;
        EXPECT_EQ(peer.loopback, c.loopback) << c.address;
        EXPECT_EQ(peer.port, 18936) << c.address;
    }
}

TEST(ListenSocket, ListensOnLoopbackInAnyForm) {
    for (const char* host : {"127.0.0.1", "127.1", "0x7f000001", "localhost"}) {
        const FileDescriptor fd = listen_on(host, 0);
        ASSERT_TRUE(fd) << host;
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ASSERT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
        EXPECT_TRUE(peer_of(bound).loopback) << host;
    }
}

} // namespace

namespace {

// The hosts of the browser links: the host listened on, or for every address the interface
// addresses others can reach, as a table over one computer's addresses.
TEST(LinkHosts, EveryAddressNamesTheReachableInterfaceAddresses) {
    std::vector<sockaddr_storage> lan;
    for (const char* each : {"127.0.0.1", "192.168.1.5", "::1", "fe80::1", "2001:db8::5",
                             "169.254.3.3", "10.1.2.3", "192.168.1.5"}) {
        lan.push_back(address_of(each, 0));
    }
    const std::vector<sockaddr_storage> alone = {address_of("127.0.0.1", 0), address_of("::1", 0)};
    struct Case {
        const char* host;
        const std::vector<sockaddr_storage>* interfaces;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"0.0.0.0", &lan, {"192.168.1.5", "10.1.2.3"}},
        {"::", &lan, {"192.168.1.5", "10.1.2.3", "[2001:db8::5]"}},
        {"[::]", &lan, {"192.168.1.5", "10.1.2.3", "[2001:db8::5]"}},
        {"0.0.0.0", &alone, {}}, // nothing to name: the caller says which --host to give
        {"::", &alone, {}},
        {"192.168.1.5", &lan, {"192.168.1.5"}},
        {"127.0.0.1", &lan, {"127.0.0.1"}},
        {"::1", &lan, {"[::1]"}},
        {"[::1]", &lan, {"[::1]"}},
        {"files.example", &lan, {"files.example"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(link_hosts(c.host, *c.interfaces), c.expected) << c.host;
    }
    EXPECT_TRUE(is_every_address("0.0.0.0"));
    EXPECT_TRUE(is_every_address("::"));
    EXPECT_FALSE(is_every_address("127.0.0.1"));
    // This computer's own list holds at least its loopback address.
    bool loopback = false;
    for (const sockaddr_storage& each : interface_addresses()) {
        loopback = loopback || peer_of(each).loopback;
    }
    EXPECT_TRUE(loopback);
}

} // namespace
