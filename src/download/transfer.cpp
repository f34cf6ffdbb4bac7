#include "download/transfer.h"

#include "download/common/download_texts.h"
#include "download/common/local_file.h"

#include <algorithm>

namespace quillmoor {

namespace {

// The block size of the downloader object's loop when the request sets none.
constexpr std::uint8_t default_one_connection_block_kb = 20;

// KB per block of the downloader object's own loop, from the request's bytes.
std::uint8_t one_connection_block_kb(std::int64_t block_size) {
    if (block_size < 0) {
        return default_one_connection_block_kb;
    }
    return static_cast<std::uint8_t>(std::min<std::int64_t>(block_size / 1024, 255));
}

// message as the caller is shown it: a refused certificate, or a proxy that failed, is said as
// such, not as a server that cannot be reached.
Text shown_message(const Text& message, const TransferFailure& failure) {
    if (message != download_texts::no_connection()) {
        return message;
    }
    Text words = failure_message(failure);
    return words.empty() ? message : words;
}

} // namespace

Transfer::Transfer(RangedDownloader& one_connection) : one_(one_connection) {}

Transfer::Transfer() : own_(std::make_unique<RangedDownloader>()), one_(*own_) {}

Transfer::~Transfer() {
    stop();
}

bool Transfer::init(ProgressRoutine progress, FinishRoutine finish) {
    // Each engine's finish routine reads that engine's failure: the downloader object may outlive
    // this interface (the download button's click makes one for each click) and keeps the
    // routines of its first init.
    FinishRoutine several_finish;
    FinishRoutine one_finish;
    if (finish) {
        several_finish = [finish, engine = &several_](const Text& url, std::int32_t status,
                                                      const Text& message, std::int32_t percent) {
            finish(url, status, shown_message(message, engine->failure()), percent);
        };
        one_finish = [finish, engine = &one_](const Text& url, std::int32_t status,
                                              const Text& message, std::int32_t percent) {
            finish(url, status, shown_message(message, engine->failure()), percent);
        };
    }
    const bool several = several_.init(progress, std::move(several_finish));
    const bool one = one_.init(std::move(progress), std::move(one_finish));
    return one || several;
}

bool Transfer::start(const TransferRequest& request) {
    // A start during a transfer goes to the running one, which refuses it.
    if (downloading()) {
        return several_.downloading() ? several_.start(request) : one_.start();
    }
    TransferOutcome out;
    if (request.connections > 1 || request.connections == TransferRequest::auto_connections) {
        out.complete = several_.start(request);
        out.connections = several_.connections();
        out.message = several_.message();
        out.status = several_.last_status();
        out.failure = several_.failure();
        out.note = several_.note();
        out.needs_digest = several_.needs_digest();
        out.version = several_.version();
    } else {
        // The downloader object keeps what it is given until it is given another: every field
        // of the request is given, so nothing of an earlier transfer stays in force.
        one_.set_source(request.url, request.referer);
        one_.set_local_file(request.path);
        one_.set_block_size(one_connection_block_kb(request.block_size));
        one_.set_ca_file(request.ca_file);
        one_.set_proxy(request.proxy);
        one_.set_rate_limit(request.rate_limit);
        one_.set_size_bound(request.size_bound);
        one_.keep_version(request.version);
        one_.set_append_observer(request.append_observer);
        one_.set_finish_hold(request.finish_hold);
        one_.set_request_log(request.request_log);
        out.complete = one_.start();
        out.message = one_.message();
        out.status = one_.last_status();
        out.failure = one_.failure();
        out.version = one_.version();
    }
    out.message = shown_message(out.message, out.failure);
    out.kept = std::max<std::int64_t>(file_length(request.path), 0);
    outcome_ = std::move(out);
    return outcome_.complete;
}

void Transfer::stop() {
    one_.stop();
    several_.stop();
}

bool Transfer::initialised() const {
    return one_.initialised() || several_.initialised();
}

bool Transfer::downloading() const {
    return one_.downloading() || several_.downloading();
}

} // namespace quillmoor
