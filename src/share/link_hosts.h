// Which hosts the printed browser links name: the address the service listens on, or, when it
// listens on every address (0.0.0.0, ::), each address of this computer that others can reach
// (never 0.0.0.0, which nobody can open, nor a loopback or IPv6 link-local one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace quillmoor::share {

// Whether host (numeric, as given or as bound) is the address of every interface.
bool is_every_address(std::string_view host);

// The hosts for links to a service on host ("HOST" as a URL names it: IPv6 in brackets), given
// this computer's interface addresses; empty when host is every address and none of them can
// be reached from elsewhere. With ::, IPv4 addresses are named too (Linux serves IPv4 on an
// IPv6 socket bound to ::).
std::vector<std::string> link_hosts(std::string_view host,
                                    const std::vector<sockaddr_storage>& interfaces);

// This computer's interface addresses (getifaddrs); empty when they cannot be read.
std::vector<sockaddr_storage> interface_addresses();

} // namespace quillmoor::share
