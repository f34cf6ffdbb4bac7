// Fetches the file at one URL into one local file, block by block, with HTTP range requests,
// always resuming after what the local file already holds.
#pragma once

#include "download/common/answer_identity.h"
#include "download/common/request_line.h"
#include "download/common/routines.h"
#include "download/one/request_object.h"
#include "net/proxy_setting.h"
#include "text/text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

// Makes the request object; tests hand in a fake.
using RequestObjectFactory = std::function<std::shared_ptr<RequestObject>()>;
// The millisecond tick counter the per-block time limit and the speed are measured with.
using MillisecondClock = std::function<std::int32_t()>;

// One object serves one thread. The routines are called on that thread in the middle of
// start(); the texts they receive are valid during the call only. A routine (or a wait hook
// that runs while start() waits) may call stop(); start() then ends and the object is ready
// for the next start(), which resumes after the blocks already written.
class RangedDownloader {
public:
    explicit RangedDownloader(RequestObjectFactory factory = create_request_object,
                              MillisecondClock clock = uptime_ms);
    ~RangedDownloader();
    RangedDownloader(const RangedDownloader&) = delete;
    RangedDownloader& operator=(const RangedDownloader&) = delete;

    void destroy();
    // A second instance with equal fields that shares this one's request object.
    RangedDownloader copy() const;
    void release();
    bool init(ProgressRoutine progress = {}, FinishRoutine finish = {});
    void set_block_size(std::uint8_t kilobytes);
    void set_source(const Text& url, const Text& referer = {});
    bool set_local_file(const Text& path);
    // Runs one transfer; true only when it reached the end of the remote file by the
    // completion rules (see block_checks.h), whatever text any server sent.
    bool start();
    void reset_progress();
    void report_finish();
    void stop();
    // Not one of the eleven operations: kept across transfers and release(); empty = none.
    void set_append_observer(AppendObserver observer);
    // Not one of the eleven operations either, for a download that outlives its address. The
    // hold is kept until replaced. The size bound (bytes; 0 or less: none) is the file's size
    // as known before the transfer: a stated total that differs ends the transfer, and an
    // answer that states none is cut at it. keep_version(v) makes the next transfers check
    // their answers against version v (an earlier transfer's, see version()); empty: each
    // transfer's first answer sets its version.
    void set_finish_hold(FinishHold hold);
    void set_size_bound(std::int64_t bytes);
    void keep_version(std::optional<AnswerIdentity> version);
    // The certificates an HTTPS server must be signed by (a PEM file; empty: the system's);
    // kept across transfers and release(), refused during a transfer.
    void set_ca_file(const std::string& path);
    // Told of every block request once it has been answered or has ended; kept across
    // transfers and release(); empty (the default): none.
    void set_request_log(RequestLog log);
    // The proxy every request goes through (default: a direct connection); kept as the CA
    // file is.
    void set_proxy(const ProxySetting& proxy);
    // A speed limit in bytes a second, 0 (the default) for none: each block is then asked for
    // only when the blocks before it have been paid for at that rate. Refused during a transfer.
    void set_rate_limit(std::int64_t bytes_per_second);

    // Read-only views for callers and tests.
    bool initialised() const;
    bool downloading() const;
    const Text& message() const;
    std::int32_t block_size() const;
    std::int32_t block_time_limit_ms() const;
    // What failed in the last transfer: the local file's write when the system refused it,
    // else why the last request got no answer (see RequestObject::failureReason); none when
    // neither.
    TransferFailure failure() const;
    // The status of the last answer; 0 without one.
    std::int32_t last_status() const;
    // The version of the last transfer: its first 206 answer's validators, or the one kept;
    // empty when none came.
    const std::optional<AnswerIdentity>& version() const;

private:
    struct Fields; // see ranged_downloader.cpp
    explicit RangedDownloader(std::unique_ptr<Fields> fields);
    // Reports the finish, clears the progress, and returns complete.
    bool end_transfer(bool complete);
    std::unique_ptr<Fields> f_;
};

} // namespace quillmoor
