// Fetches the file at one URL into one local file over several kept-alive connections at once.
// Bytes are appended strictly in order as they arrive, so the local file is always the first
// bytes of the remote file and the next start resumes after them; bytes that arrive early wait in
// memory within a bounded window. Which bytes each connection asks for, which slow block is taken
// over and which slow connection is replaced is TransferSchedule's decision; what an answer
// means is classify_answer's.
//
// It shares the one-connection transfer's request headers, answer checks, local file, outcome
// messages and report routines (see RangedDownloader); only the speed differs: the bytes
// received in about the last second, over all connections.
#pragma once

#include "download/ranged_downloader.h"
#include "text/text.h"

#include <cstdint>
#include <memory>

namespace quillmoor {

class MultiTransfer {
public:
    static constexpr int max_connections = 64;
    // The block size when none is set: each connection then reaches a capped link's rate
    // while its request's round trip costs little. Smaller when the file has fewer blocks of
    // this size than there are connections.
    static constexpr std::int64_t default_block_size = 1024 * 1024;
    static constexpr std::int64_t max_block_size = 16 * 1024 * 1024;
    // Bytes past the write position asked for or held at a time (one block more when a block
    // is larger).
    static constexpr std::int64_t window_bytes = 32 * 1024 * 1024;

    MultiTransfer();
    ~MultiTransfer();
    MultiTransfer(const MultiTransfer&) = delete;
    MultiTransfer& operator=(const MultiTransfer&) = delete;

    // Takes the routines; refused (false) while initialised or downloading.
    bool init(ProgressRoutine progress = {}, FinishRoutine finish = {});
    // The setters take effect only when initialised and not downloading.
    // 1 to max_connections; other values are brought into that range.
    void set_connections(int connections);
    // Bytes per block, up to max_block_size; 0 (the default) chooses as described above.
    void set_block_size(std::int64_t bytes);
    // How long a request may bring (next to) nothing before it counts as failed; 60 s unless
    // set, at least 1 s. A server that has not answered at all in that time ends the transfer.
    void set_no_progress_limit_ms(int ms);
    void set_source(const Text& url, const Text& referer = {});
    bool set_local_file(const Text& path);
    // Runs one transfer to its end; true only when the local file holds the whole remote file.
    // Every call ends with the finish routine.
    bool start();
    // Called after every append with the offset and the bytes appended (the MD5 check).
    void set_append_observer(AppendObserver observer);
    // As RangedDownloader's: the finish hold, the size bound and keeping the version.
    void set_finish_hold(FinishHold hold);
    void set_size_bound(std::int64_t bytes);
    void keep_version(bool keep);
    // Asks a running transfer to stop (from a routine or the wait hook); blocks in order stay.
    void stop();

    bool initialised() const;
    bool downloading() const;
    const Text& message() const;
    int connections() const;

private:
    struct Fields;
    struct Run;
    void report_finish(std::int32_t status, std::int64_t position, std::int64_t total);
    std::unique_ptr<Fields> f_;
};

// The connection count the window uses: QUILLMOOR_CONNECTIONS when it is a number from 1 to
// max_connections, else 1 (the one-connection transfer).
int connections_from_environment();

} // namespace quillmoor
