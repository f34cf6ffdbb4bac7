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

#include "base/digest.h"
#include "download/ordered_writer.h"
#include "download/ranged_downloader.h"
#include "download/transfer_failure.h"
#include "download/transfer_note.h"
#include "net/proxy_setting.h"
#include "text/text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillmoor {

class MultiTransfer {
public:
    static constexpr int max_connections = 64;
    // The block size when none is set: each connection then reaches a capped link's rate
    // while its request's round trip costs little. Smaller when the file has fewer blocks of
    // this size than there are connections, or the window fewer than two for each connection.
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
    // How long the transfer may bring no new byte on any connection before it ends with the
    // time-out message (and how long one request may bring nothing before it counts as
    // failed); 60 s unless set. Replacing connections does not restart it.
    void set_no_progress_limit_ms(int ms);
    // Where the free space of the local file's disk is read; the file system's by default.
    void set_free_space(FreeSpace free_space);
    void set_source(const Text& url, const Text& referer = {});
    // The certificates HTTPS servers must be signed by (a PEM file); empty: the system's.
    void set_ca_file(const std::string& path);
    // The proxy every connection goes through (default: a direct connection).
    void set_proxy(const ProxySetting& proxy);
    bool set_local_file(const Text& path);
    // A speed limit in bytes a second that all the connections share; 0 (the default): none.
    void set_rate_limit(std::int64_t bytes_per_second);
    // Runs one transfer to its end; true only when the local file holds the whole remote file.
    // Every call ends with the finish routine.
    bool start();
    // Called after every append with the offset and the bytes appended (the MD5 check).
    void set_append_observer(AppendObserver observer);
    // As RangedDownloader's: the finish hold, the size bound and keeping the version.
    void set_finish_hold(FinishHold hold);
    void set_size_bound(std::int64_t bytes);
    void keep_version(bool keep);
    // Digests the whole file must have (the resolver's MD5, --md5, --sha256): with one, answers
    // whose validators differ from the first answer's are written pending it, and the file is
    // proven by it once complete; if it fails, what they brought is fetched again from answers
    // of the first validators. Without one such answers are not used. Empty by default.
    void set_expected_digests(std::vector<ExpectedDigest> digests);
    // Told of every request once it has been answered or has ended; empty (the default): none.
    void set_request_log(RequestLog log);
    // Asks a running transfer to stop (from a routine or the wait hook); blocks in order stay.
    void stop();

    bool initialised() const;
    bool downloading() const;
    const Text& message() const;
    int connections() const;
    // Of the last transfer: the status of the last answer (0 without one), what failed (the
    // local file's write, else why the last request got no answer; none when it did), and a
    // remark worth telling the user (none when there is none).
    std::int32_t last_status() const;
    const TransferFailure& failure() const;
    TransferNote note() const;
    // Whether the last transfer stopped as changed because answers of other validators could not
    // be proven: a digest of the whole file would let it use them.
    bool needs_digest() const;

private:
    struct Fields;
    struct Run;
    void report_finish(std::int32_t status, std::int64_t position, std::int64_t total);
    std::unique_ptr<Fields> f_;
};

} // namespace quillmoor
