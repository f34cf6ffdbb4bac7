// Whether a resolver address names this computer, where the user can start the share service.
#pragma once

#include <string_view>

namespace quillmoor {

// The command that starts the local resolver service, as both programs suggest it.
inline constexpr const char* local_service_start = "systemctl --user start quillmoor-share";

// Whether host ("HOST" or "HOST:PORT", an IPv6 address in brackets) names this computer:
// localhost, ::1 or a dotted address of 127.0.0.0/8; not a name such as "127.example.com".
bool names_this_computer(std::string_view host);

} // namespace quillmoor
