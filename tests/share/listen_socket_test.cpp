// Addresses as the service judges them: loopback by the address itself, IPv4 mapped into IPv6
// as IPv4, the guessers of pass codes known by their IPv6 network, and the hosts its browser
// links name.
#include "share/forwarded_client.h"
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

// Builds a socket address from text. IPv4 is tried first, so a dotted quad becomes a sockaddr_in;
// any other text must parse as IPv6. A failed IPv6 parse is recorded as a test failure, but the
// zeroed storage is still returned with the family and port set.
sockaddr_storage address_of(const char* text, int port) {
    sockaddr_storage storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    if (::inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(std::uint16_t(port));
        return storage;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    // EXPECT, not ASSERT: gtest's ASSERT macros return void, so they cannot be used in a function
    // that returns a value.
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
        // The port goes in through htons and is expected back as 18936, so peer_of must undo the
        // network byte order.
        const Peer peer = peer_of(address_of(c.address, 18936));
        EXPECT_EQ(peer.text, c.text) << c.address;
        EXPECT_EQ(peer.guess_id, c.guess_id) << c.address;
        EXPECT_EQ(peer.loopback, c.loopback) << c.address;
        EXPECT_EQ(peer.port, 18936) << c.address;
    }
}

// Loopback spelt four ways: dotted, short (127.1), one hex number and the name localhost. Port 0
// lets the system pick a free port. The address getsockname reports as bound must be loopback, so
// none of these spellings may end up listening on every address.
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
    // A computer with only loopback addresses: an every-address host then yields an empty list.
    const std::vector<sockaddr_storage> alone = {address_of("127.0.0.1", 0), address_of("::1", 0)};
    struct Case {
        const char* host;
        const std::vector<sockaddr_storage>* interfaces;
        std::vector<std::string> expected;
    };
    // Results keep the interface order, and IPv6 is bracketed. "[::]" counts as "::". A specific
    // host is named as given even when no interface has it, as with files.example.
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
    // The real list differs per machine, so only the presence of a loopback address is checked.
    for (const sockaddr_storage& each : interface_addresses()) {
        loopback = loopback || peer_of(each).loopback;
    }
    EXPECT_TRUE(loopback);
}

} // namespace

namespace {

// --trusted-proxy values, as a table: what is a network, and which peers lie in it.
TEST(TrustedProxy, NetworksAndTheirPeers) {
    struct Case {
        const char* network;
        std::vector<const char*> inside;
        std::vector<const char*> outside;
    };
    const Case cases[] = {
        {"127.0.0.1", {"127.0.0.1", "::ffff:127.0.0.1"}, {"127.0.0.2", "::1"}},
        {"10.0.0.0/8", {"10.0.0.1", "10.255.255.255"}, {"11.0.0.1", "192.168.0.1", "::a00:1"}},
        {"192.168.1.0/24", {"192.168.1.77"}, {"192.168.2.77"}},
        {"0.0.0.0/0", {"1.2.3.4", "127.0.0.1"}, {"2001:db8::1"}},
        {"::1", {"::1"}, {"127.0.0.1", "::2"}},
        {"fd00::/8", {"fd00::2", "fdff::1"}, {"fe80::1", "10.0.0.1"}},
        {"2001:db8::/32", {"2001:db8:1::5"}, {"2001:db9::5"}},
    };
    for (const Case& c : cases) {
        const auto network = parse_network(c.network);
        ASSERT_TRUE(network) << c.network;
        for (const char* peer : c.inside) {
            EXPECT_TRUE(in_network(*network, address_of(peer, 80))) << peer << " in " << c.network;
        }
        for (const char* peer : c.outside) {
            EXPECT_FALSE(in_network(*network, address_of(peer, 80))) << peer << " in " << c.network;
        }
    }
    for (const char* bad : {"", "proxy.example", "10.0.0.0/33", "::/129", "10.1.2.3/8", "10.0.0.0/",
                            "10.0.0.0/x", " 10.0.0.1", "10.0.0.1 ", "10.0.0.0/-1", "1.2.3"}) {
        EXPECT_FALSE(parse_network(bad)) << '"' << bad << '"';
    }
}

// The client a trusted proxy names: the last X-Forwarded-For entry, the one the proxy added.
TEST(TrustedProxy, TheLastForwardedEntryNamesTheClient) {
    struct Case {
        const char* header;
        const char* client; // nullptr: none usable
    };
    // The entry after the last comma is used, with or without a blank before it, and a bracketed
    // IPv6 address is unwrapped. When that entry is not a bare address (a word, a port suffix,
    // nothing), the result is empty even though an earlier entry is valid: nothing falls back to
    // it.
    const Case cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"1.1.1.1, 203.0.113.7", "203.0.113.7"}, // what the client sent comes first
        {"1.1.1.1,203.0.113.7", "203.0.113.7"},
        {"spoofed, 2001:db8::7", "2001:db8::7"},
        {"[2001:db8::7]", "2001:db8::7"},
        {"203.0.113.7, unknown", nullptr},
        {"203.0.113.7, ", nullptr},
        {"203.0.113.7:4000", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto named = last_forwarded(c.header);
        if (c.client == nullptr) {
            EXPECT_FALSE(named) << c.header;
            continue;
        }
        ASSERT_TRUE(named) << c.header;
        // The named address is compared through peer_of, so it is judged by the same printing as a
        // directly connected peer.
        EXPECT_EQ(peer_of(*named).text, c.client) << c.header;
    }
}

} // namespace
