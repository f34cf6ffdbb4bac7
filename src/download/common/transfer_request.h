// One download as its caller asks for it: where from, where to, how, and who is told of what.
// Both engines and the transfer front take it whole at start, so a caller builds it once.
#pragma once

#include "base/digest.h"
#include "download/common/answer_identity.h"
#include "download/common/connection_step.h"
#include "download/common/ordered_writer.h"
#include "download/common/request_line.h"
#include "download/common/routines.h"
#include "net/proxy_setting.h"
#include "text/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

struct TransferRequest {
    Text url{};     // the download address
    Text referer{}; // empty: none sent
    Text path{};    // the local file; the transfer resumes after what it holds
    // 1 to 64; other values but auto_connections are brought into that range. One runs the
    // downloader object's own block loop. auto_connections: the transfer starts with a few and
    // finds its own number (see ConnectionRamp).
    static constexpr int auto_connections = 0;
    int connections = 1;
    // Bytes per block; below 0: not set. Over one connection in whole KB up to 255 KB (0: 4 KB,
    // not set: 20 KB); over several up to 16 MiB (0 or not set: the transfer's own choice).
    std::int64_t block_size = -1;
    std::string ca_file{}; // the certificates HTTPS servers must be signed by; empty: the system's
    ProxySetting proxy{};  // default: a direct connection
    std::int64_t rate_limit = 0; // bytes a second for the whole transfer; 0: none
    // The file's size as known before the transfer (the resolver's); 0 or less: none. A stated
    // total that differs ends the transfer, an answer that states none is cut at it.
    std::int64_t size_bound = -1;
    // The version the answers must be of (a later run of the same download, on a fresh
    // address); empty: the first answer sets it.
    std::optional<AnswerIdentity> version{};
    // Digests the whole file must have (the resolver's MD5, --md5, --sha256): over several
    // connections they let answers whose validators differ from the version's be used, proven
    // by them once the file is complete.
    std::vector<ExpectedDigest> digests{};
    // Told after every append (the MD5 check), of every request once it has ended (-v), and
    // asked before the finish report whether the caller goes on with the same download.
    AppendObserver append_observer{};
    RequestLog request_log{};
    // Told of every change in the number of connections in use (-v).
    ConnectionLog connection_log{};
    FinishHold finish_hold{};
    // How long the transfer may bring no new byte before it ends with the time-out message.
    int no_progress_limit_ms = default_no_progress_limit_ms;
    // Where the free space of the local file's disk is read; empty: the file system's.
    FreeSpace free_space{};
};

// digests with md5 added when it is an MD5 in hexadecimal (the resolver's; it may be empty).
std::vector<ExpectedDigest> with_resolver_md5(std::vector<ExpectedDigest> digests, const Text& md5);

} // namespace quillmoor
