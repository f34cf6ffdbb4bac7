/*
 * Builds a resolver and a range server over one file. Each resolve answers JSON that carries a new
 * address tagged "?a=N". The range server sends every request through judge, which counts requests
 * per N and refuses with 403 once the limit is passed. The mutex guards the address counter and
 * the per-address counts, which both servers' threads touch.
 */
#include "expiring_share.h"

#include "base/md5.h"

#include <cstdlib>

namespace quillmoor::testing {

ExpiringShare::ExpiringShare(std::string content, ExpiringShareOptions options)
    : content_(std::move(content)), options_(std::move(options)) {
    Md5 hash;
    hash.update(content_);
    md5_ = hash.hex();
    RangeServerOptions served;
    served.fault = [this](const RangeRequest& request) {
        return judge(request);
    };
    files_ = std::make_unique<RangeServer>(content_, served);
    resolver_ = std::make_unique<RawHttpServer>([this](const RawRequest&) {
        // The atomic post-increment numbers resolves from 0, even when they arrive concurrently.
        const int n = resolves_++;
        std::string size = std::to_string(content_.size());
        std::string md5 = md5_;
        if (options_.describe) {
            // describe may overwrite size or md5 for this resolve only; the stored values stay
            // unchanged.
            options_.describe(n, size, md5);
        }
        RawAnswer answer;
        if (options_.hang_from >= 0 && n >= options_.hang_from) {
            answer.delay_ms = 3600 * 1000; // ends early when the client leaves
        }
        // Each resolve calls fresh_address, so no two resolves share an address number.
        answer.body = std::string("{\"name\": \"") + name + "\", \"size\": \"" + size +
                      "\", \"download\": \"" + fresh_address() + "\", \"md5\": \"" + md5 +
                      "\", \"share\": \"" + link + "\"}";
        return RawHttpServer::Answer(answer);
    });
}

ExpiringShare::~ExpiringShare() {
    // The resolver goes first because its handler calls fresh_address, which uses files_.
    resolver_.reset();
    files_.reset();
}

std::string ExpiringShare::resolver_host() const {
    return "127.0.0.1:" + std::to_string(resolver_->port());
}

std::string ExpiringShare::fresh_address() {
    const std::lock_guard lock(mutex_);
    return files_->url("/file.bin?a=" + std::to_string(next_address_++));
}

RangeFault ExpiringShare::judge(const RangeRequest& request) {
    const std::size_t at = request.target.find("?a=");
    // A target without "?a=" counts as expired at once.
    bool expired = at == std::string::npos;
    if (!expired && options_.requests_per_address > 0) {
        const std::lock_guard lock(mutex_);
        const int address = std::atoi(request.target.c_str() + at + 3);
        // With a limit of 2, the third request on address 0 makes served_[0] 3, which is greater
        // than 2, so it gets 403.
        expired = ++served_[address] > options_.requests_per_address;
    }
    if (expired) {
        ++refused_;
        RangeFault fault;
        fault.kind = RangeFault::Kind::status;
        fault.status = 403;
        fault.reason = "Forbidden";
        return fault;
    }
    // Other faults are asked only for requests that are not refused.
    return options_.fault ? options_.fault(request) : RangeFault{};
}

} // namespace quillmoor::testing
