// Whether a text can name a resolver service: "HOST" or "HOST:PORT", an IPv6 address in
// brackets.
#pragma once

#include <string>

namespace quillmoor {

// Why host cannot name a resolver; empty when it can.
std::string resolver_address_problem(const std::string& host);

} // namespace quillmoor
