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
#include "download/common/answer_identity.h"
#include "download/common/ordered_writer.h"
#include "download/common/routines.h"
#include "download/common/transfer_failure.h"
#include "download/common/transfer_note.h"
#include "download/common/transfer_request.h"
#include "text/text.h"

#include <cstdint>
#include <memory>
#include <optional>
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
    // Runs one transfer as request asks, to its end; true only when the local file holds the
    // whole remote file. Every call ends with the finish routine; refused while one runs.
    //
    // With a digest of the whole file (request.digests), answers whose validators differ from
    // the version's are written pending it, and the file is proven by it once complete; if it
    // fails, what they brought is fetched again from answers of the version. Without one such
    // answers are not used. The transfer fails when no byte comes on any connection for
    // request.no_progress_limit_ms (replacing connections does not restart that clock), and one
    // request that brings nothing for as long counts as failed.
    bool start(const TransferRequest& request);
    // Asks a running transfer to stop (from a routine or the wait hook); blocks in order stay.
    void stop();

    bool initialised() const;
    bool downloading() const;
    const Text& message() const;
    // Of the last transfer: the connections in use at its end (auto: the number it settled on;
    // fixed: the one asked, fewer when the server served fewer).
    int connections() const;
    // Of the last transfer: the status of the last answer (0 without one), what failed (the
    // local file's write, else why the last request got no answer; none when it did), and a
    // remark worth telling the user (none when there is none).
    std::int32_t last_status() const;
    const TransferFailure& failure() const;
    TransferNote note() const;
    // The version of the last transfer (its first answer's validators, or the one it was asked
    // to keep); empty when no answer came.
    const std::optional<AnswerIdentity>& version() const;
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
