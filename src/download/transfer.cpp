#include "download/transfer.h"

#include "download/download_texts.h"
#include "download/local_file.h"

#include <algorithm>

namespace quillmoor {

namespace {

constexpr int one_connection_block_kb = 20;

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
    // this interface (the Part's click makes one for each click) and keeps the routines of its
    // first init.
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

void Transfer::set_connections(int connections) {
    if (!downloading()) {
        connections_ = std::clamp(connections, 1, MultiTransfer::max_connections);
    }
}

void Transfer::set_block_size_kb(int kb) {
    if (!downloading()) {
        block_kb_ = kb;
    }
}

void Transfer::set_source(const Text& url, const Text& referer) {
    one_.set_source(url, referer);
    several_.set_source(url, referer);
}

bool Transfer::set_local_file(const Text& path) {
    const bool one = one_.set_local_file(path);
    const bool several = several_.set_local_file(path);
    if (one || several) {
        local_path_ = path;
    }
    return one || several;
}

void Transfer::set_append_observer(AppendObserver observer) {
    one_.set_append_observer(observer);
    several_.set_append_observer(std::move(observer));
}

void Transfer::set_finish_hold(FinishHold hold) {
    one_.set_finish_hold(hold);
    several_.set_finish_hold(std::move(hold));
}

void Transfer::set_size_bound(std::int64_t bytes) {
    one_.set_size_bound(bytes);
    several_.set_size_bound(bytes);
}

void Transfer::keep_version(bool keep) {
    one_.keep_version(keep);
    several_.keep_version(keep);
}

void Transfer::set_expected_digests(std::vector<ExpectedDigest> digests) {
    if (!downloading()) {
        digests_ = std::move(digests);
    }
}

void Transfer::set_resolver_md5(const Text& md5) {
    if (!downloading()) {
        resolver_md5_ = md5;
    }
}

void Transfer::set_ca_file(const std::string& path) {
    if (!downloading()) {
        one_.set_ca_file(path);
        several_.set_ca_file(path);
    }
}

void Transfer::set_request_log(RequestLog log) {
    one_.set_request_log(log);
    several_.set_request_log(std::move(log));
}

void Transfer::set_proxy(const ProxySetting& proxy) {
    if (!downloading()) {
        one_.set_proxy(proxy);
        several_.set_proxy(proxy);
    }
}

void Transfer::set_rate_limit(std::int64_t bytes_per_second) {
    if (!downloading()) {
        one_.set_rate_limit(bytes_per_second);
        several_.set_rate_limit(bytes_per_second);
    }
}

bool Transfer::start() {
    // A start during a transfer goes to the running one, which refuses it.
    const bool over_several = several_.downloading() || (!one_.downloading() && connections_ > 1);
    if (downloading()) {
        return over_several ? several_.start() : one_.start();
    }
    TransferOutcome out;
    if (over_several) {
        several_.set_connections(connections_);
        several_.set_block_size(block_kb_ > 0 ? std::int64_t{block_kb_} * 1024 : 0);
        std::vector<ExpectedDigest> digests = digests_;
        if (is_digest_hex(resolver_md5_, DigestKind::md5)) {
            digests.push_back({DigestKind::md5, resolver_md5_});
        }
        several_.set_expected_digests(std::move(digests));
        out.complete = several_.start();
        out.message = several_.message();
        out.status = several_.last_status();
        out.failure = several_.failure();
        out.note = several_.note();
        out.needs_digest = several_.needs_digest();
    } else {
        one_.set_block_size(static_cast<std::uint8_t>(block_kb_ >= 0 ? std::min(block_kb_, 255)
                                                                     : one_connection_block_kb));
        out.complete = one_.start();
        out.message = one_.message();
        out.status = one_.last_status();
        out.failure = one_.failure();
    }
    out.message = shown_message(out.message, out.failure);
    out.kept = std::max<std::int64_t>(file_length(local_path_), 0);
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
