// The one transfer interface every caller drives (the window's click, the refresh loop,
// quillmoor-cli's download and get), with one outcome, whatever runs underneath: over one
// connection the downloader object's own block loop, unchanged; over several, the transfer
// that spreads the file over them. No caller asks which one ran.
#pragma once

#include "download/common/transfer_failure.h"
#include "download/common/transfer_note.h"
#include "download/common/transfer_request.h"
#include "download/one/ranged_downloader.h"
#include "download/several/multi_transfer.h"
#include "text/text.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

// What the last start() came to.
struct TransferOutcome {
    bool complete = false;
    Text message;            // the outcome message, as the finish routine got it
    std::int32_t status = 0; // of the last answer; 0 without one
    std::int64_t kept = 0;   // the bytes the local file holds afterwards
    // What failed: the local file's write, else why the last request got no answer (none when
    // neither); put into words where it is shown.
    TransferFailure failure;
    TransferNote note = TransferNote::none; // a remark worth telling the user
    // The version the transfer ran on (its first answer's validators, or the one it was asked
    // to keep); a later run of the same download asks for it. Empty when no answer came.
    std::optional<AnswerIdentity> version;
    // Stopped as changed only because answers of other validators could not be proven: a digest
    // of the whole file (--md5, --sha256) would let the download use them.
    bool needs_digest = false;
    // The connections the transfer settled on: the number in use at its end (what it found, or
    // fewer than asked when the server served fewer); 1 over one connection.
    int connections = 1;
};

class Transfer {
public:
    // Over one connection, one_connection (the program's downloader object) runs the transfer.
    explicit Transfer(RangedDownloader& one_connection);
    // With a downloader object of its own.
    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Takes the routines; refused (false) after the first success, as the downloader's init.
    bool init(ProgressRoutine progress = {}, FinishRoutine finish = {});

    // Runs one transfer as request asks, to its end; true only when the local file holds the
    // whole file. A start during a transfer goes to the running one, which refuses it.
    bool start(const TransferRequest& request);
    // Asks a running transfer to stop; the bytes in order stay.
    void stop();

    bool initialised() const;
    bool downloading() const;
    const Text& message() const { return outcome_.message; }
    const TransferOutcome& outcome() const { return outcome_; }

private:
    std::unique_ptr<RangedDownloader> own_;
    RangedDownloader& one_;
    MultiTransfer several_;
    TransferOutcome outcome_;
};

} // namespace quillmoor
