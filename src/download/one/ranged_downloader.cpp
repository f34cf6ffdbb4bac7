/*
 * Holds the downloader's lifecycle and settings. The constructor stores a request-object factory
 * and a clock. init() makes the request object, applies the stored CA file and proxy, and sets a
 * 10 KB default block with its time limit. The setters are refused once a transfer runs, and most
 * also before init(). release() stops any transfer and clears the per-transfer fields, but leaves
 * the factory, clock, CA file, proxy, observer, hold, log, size bound, rate limit and versions as
 * they are. report_finish() and end_transfer() deliver the finish routine for the block loop.
 */
#include "download/one/ranged_downloader.h"

#include "download/common/block_checks.h"
#include "download/one/ranged_downloader_fields.h"

namespace quillmoor {

namespace {

// Scales bytes by block_ms_per_byte and truncates to int32, so a bigger block gets a
// proportionally longer wait.
std::int32_t time_limit_for(std::int32_t block_size) {
    return static_cast<std::int32_t>(block_size * block_ms_per_byte);
}

} // namespace

RangedDownloader::RangedDownloader(RequestObjectFactory factory, MillisecondClock clock)
    : f_(std::make_unique<Fields>()) {
    f_->factory = std::move(factory);
    // An empty clock falls back to uptime_ms, so start() can always read ticks.
    f_->clock = clock ? std::move(clock) : MillisecondClock(uptime_ms);
}

RangedDownloader::RangedDownloader(std::unique_ptr<Fields> fields) : f_(std::move(fields)) {}

RangedDownloader::~RangedDownloader() {
    destroy();
}

void RangedDownloader::destroy() {
    release();
}

RangedDownloader RangedDownloader::copy() const {
    // Fields is copied member by member, so both instances hold the same request object through
    // the shared_ptr.
    return RangedDownloader(std::make_unique<Fields>(*f_));
}

void RangedDownloader::release() {
    // Stopping first aborts a running request before this instance drops its pointer to it.
    stop();
    f_->request_object.reset();
    f_->initialised = false;
    f_->downloading = false;
    f_->stop_requested = false;
    f_->block_time_limit_ms = 0;
    f_->position = 0;
    f_->progress_routine = {};
    f_->finish_routine = {};
    f_->total_length = 0;
    f_->block_size = 0;
    f_->local_path.clear();
    f_->message.clear();
    f_->referer.clear();
    f_->url.clear();
}

bool RangedDownloader::init(ProgressRoutine progress, FinishRoutine finish) {
    // A second init() fails until release() clears initialised.
    if (f_->initialised || f_->downloading) {
        return false;
    }
    // A missing factory, or one that returns null, leaves the object uninitialised.
    f_->request_object = f_->factory ? f_->factory() : nullptr;
    if (!f_->request_object) {
        return false;
    }
    // A CA file or proxy set before init() had no request object to reach, so it is applied here.
    if (!f_->ca_file.empty()) {
        f_->request_object->setCaFile(f_->ca_file);
    }
    f_->request_object->setProxy(f_->proxy);
    f_->initialised = true;
    f_->downloading = false;
    f_->progress_routine = std::move(progress);
    f_->finish_routine = std::move(finish);
    f_->total_length = 0;
    f_->stop_requested = false;
    f_->block_size = 10240;
    f_->block_time_limit_ms = time_limit_for(f_->block_size);
    return true;
}

void RangedDownloader::set_block_size(std::uint8_t kilobytes) {
    if (!f_->initialised || f_->downloading) {
        return;
    }
    // 0 means 4 KB. The uint8 caps the size at 255 KB, so 16 gives 16384 bytes.
    const int kb = kilobytes == 0 ? 4 : kilobytes;
    f_->block_size = kb * 1024;
    f_->block_time_limit_ms = time_limit_for(f_->block_size);
}

void RangedDownloader::set_source(const Text& url, const Text& referer) {
    if (!f_->initialised || f_->downloading) {
        return;
    }
    f_->url = url;
    f_->referer = referer;
}

bool RangedDownloader::set_local_file(const Text& path) {
    if (!f_->initialised || f_->downloading) {
        return false;
    }
    f_->local_path = path;
    return true;
}

void RangedDownloader::reset_progress() {
    f_->downloading = false;
    f_->stop_requested = false;
    f_->position = 0;
    f_->total_length = 0;
}

void RangedDownloader::report_finish() {
    const std::int32_t status = f_->request_object ? f_->request_object->status() : 0;
    // The hold runs only while downloading is still set. That is the case when end_transfer()
    // calls this before reset_progress(). Returning true suppresses the finish routine.
    if (f_->finish_hold && f_->downloading && f_->finish_hold(status, f_->position)) {
        return;
    }
    if (!f_->finish_routine) {
        return;
    }
    // The percent comes from the transfer's last position and total, which reset_progress() has
    // not cleared yet.
    const std::int32_t percent = percent_of(f_->position, f_->total_length);
    // A copy, so that a routine that releases this object does not destroy itself.
    const FinishRoutine routine = f_->finish_routine;
    routine(f_->url, status, f_->message, percent);
}

void RangedDownloader::stop() {
    if (!f_->downloading) {
        return;
    }
    f_->stop_requested = true;
    if (f_->request_object) {
        f_->request_object->abort();
    }
}

bool RangedDownloader::initialised() const {
    return f_->initialised;
}
bool RangedDownloader::downloading() const {
    return f_->downloading;
}
const Text& RangedDownloader::message() const {
    return f_->message;
}
std::int32_t RangedDownloader::block_size() const {
    return f_->block_size;
}
std::int32_t RangedDownloader::block_time_limit_ms() const {
    return f_->block_time_limit_ms;
}

std::int32_t RangedDownloader::last_status() const {
    return f_->request_object ? f_->request_object->status() : 0;
}

TransferFailure RangedDownloader::failure() const {
    // A local write error takes precedence over the request's own failure reason.
    if (f_->write_error != 0) {
        return write_failure(f_->write_error);
    }
    return f_->request_object ? f_->request_object->failureReason() : TransferFailure();
}

void RangedDownloader::set_append_observer(AppendObserver observer) {
    f_->append_observer = std::move(observer);
}

void RangedDownloader::set_request_log(RequestLog log) {
    f_->request_log = std::move(log);
}

void RangedDownloader::set_finish_hold(FinishHold hold) {
    f_->finish_hold = std::move(hold);
}

void RangedDownloader::set_size_bound(std::int64_t bytes) {
    if (!f_->downloading) {
        // A value of 0 or less is stored as -1, meaning no bound.
        f_->size_bound = bytes > 0 ? bytes : -1;
    }
}

void RangedDownloader::keep_version(std::optional<AnswerIdentity> version) {
    f_->kept_version = std::move(version);
}

const std::optional<AnswerIdentity>& RangedDownloader::version() const {
    return f_->version;
}

void RangedDownloader::set_rate_limit(std::int64_t bytes_per_second) {
    if (!f_->downloading) {
        // Negative rates clamp to 0, which means no limit.
        f_->rate_limit = std::max<std::int64_t>(bytes_per_second, 0);
    }
}

void RangedDownloader::set_ca_file(const std::string& path) {
    // An unchanged path is skipped, so the request object is not set up again needlessly.
    if (f_->downloading || path == f_->ca_file) {
        return;
    }
    f_->ca_file = path;
    if (f_->request_object) {
        f_->request_object->setCaFile(path);
    }
}

void RangedDownloader::set_proxy(const ProxySetting& proxy) {
    if (f_->downloading) {
        return;
    }
    f_->proxy = proxy;
    if (f_->request_object) {
        f_->request_object->setProxy(proxy);
    }
}

bool RangedDownloader::end_transfer(bool complete) {
    // The report must come before the reset, or the routine would see position and total already
    // zeroed.
    report_finish();
    reset_progress();
    return complete;
}

} // namespace quillmoor
