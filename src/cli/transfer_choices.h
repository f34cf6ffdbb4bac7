// What download and get share of a transfer's settings on the command line (the base of both
// commands' options, their flags bound to these fields), and the one request both build from them.
#pragma once

#include "download/common/transfer_request.h"
#include "net/proxy_setting.h"

#include <cstdint>
#include <string>

namespace quillmoor::cli {

class ConsoleView;

struct TransferChoices {
    unsigned connections = 1; // 1 to 64, or auto_connections (connections_option.h)
    // KB per block, when given (else each engine's own choice).
    unsigned block_size_kb = 0;
    bool block_size_given = false;
    std::string ca_file; // empty: the system's certificates
    ProxySetting proxy;
    std::int64_t rate_limit = 0; // bytes a second; 0: none
    std::string md5;             // the file's MD5 the user gave; empty: none
    std::string sha256;          // the same for SHA-256
    bool verbose = false;        // a line for every request and connection step (stderr)
};

// The request for choices, its request lines and connection steps written through view when
// verbose; the caller adds the address, the local file and what only it knows.
TransferRequest transfer_request(const TransferChoices& choices, ConsoleView& view);

} // namespace quillmoor::cli
