// The one transfer interface every caller drives (the window's click, the refresh loop,
// quillmoor-cli's download and get), with one outcome, whatever runs underneath: over one
// connection the downloader object's own block loop, unchanged; over several, the transfer
// that spreads the file over them. No caller asks which one ran.
#pragma once

#include "download/multi_transfer.h"
#include "download/ranged_downloader.h"
#include "download/transfer_failure.h"
#include "download/transfer_note.h"
#include "text/text.h"

#include <cstdint>
#include <memory>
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
    // Stopped as changed only because answers of other validators could not be proven: a digest
    // of the whole file (--md5, --sha256) would let the download use them.
    bool needs_digest = false;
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
    // 1 (the default) to MultiTransfer::max_connections.
    void set_connections(int connections);
    // KB per block: over one connection 0 to 255 (0 = 4 KB), 20 when not set; over several 1
    // to 16384, the transfer's own choice when not set. Below 0: not set.
    void set_block_size_kb(int kb);
    void set_source(const Text& url, const Text& referer = {});
    bool set_local_file(const Text& path);
    void set_append_observer(AppendObserver observer);
    void set_finish_hold(FinishHold hold);
    void set_size_bound(std::int64_t bytes);
    void keep_version(bool keep);
    // Digests the whole file must have, given by the user (--md5, --sha256), and the one the
    // resolver gave (an MD5; empty: none): over several connections they let answers whose
    // validators differ from the first answer's be used, proven by them (see MultiTransfer).
    void set_expected_digests(std::vector<ExpectedDigest> digests);
    void set_resolver_md5(const Text& md5);
    // The certificates an HTTPS server must be signed by: a PEM file, a private CA's for
    // instance; empty (the default): the system's. Refused during a transfer. Certificates are
    // always verified.
    void set_ca_file(const std::string& path);
    // Told of every request of either engine once it has been answered or has ended (the range
    // asked for, the status, the connection, the time); empty (the default): none.
    void set_request_log(RequestLog log);
    // The proxy every request goes through: default a direct connection. Refused during a
    // transfer.
    void set_proxy(const ProxySetting& proxy);
    // A speed limit for the whole transfer in bytes a second, shared by all its connections;
    // 0 (the default): none. Refused during a transfer.
    void set_rate_limit(std::int64_t bytes_per_second);
    // The transfer over several connections, for the settings only it has.
    MultiTransfer& several() { return several_; }

    // Runs one transfer to its end; true only when the local file holds the whole file.
    bool start();
    // Asks a running transfer to stop; the bytes in order stay.
    void stop();

    bool initialised() const;
    bool downloading() const;
    int connections() const { return connections_; }
    const Text& message() const { return outcome_.message; }
    const TransferOutcome& outcome() const { return outcome_; }

private:
    std::unique_ptr<RangedDownloader> own_;
    RangedDownloader& one_;
    MultiTransfer several_;
    int connections_ = 1;
    int block_kb_ = -1;
    Text local_path_;
    std::vector<ExpectedDigest> digests_;
    Text resolver_md5_;
    TransferOutcome outcome_;
};

} // namespace quillmoor
