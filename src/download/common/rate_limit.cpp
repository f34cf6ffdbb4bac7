#include "download/common/rate_limit.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace quillmoor {

namespace {

// The time count bytes take at rate, rounded up: what is taken is never paid for too soon.
SteadyClock::duration time_for(std::int64_t count, std::int64_t rate) {
    using namespace std::chrono;
    const auto ns = static_cast<long double>(count) * 1e9L / static_cast<long double>(rate);
    const auto most = static_cast<long double>(std::numeric_limits<std::int64_t>::max() / 4);
    return duration_cast<SteadyClock::duration>(
        nanoseconds(static_cast<std::int64_t>(std::min(ns + 0.999L, most))));
}

} // namespace

RateLimit::RateLimit(std::int64_t bytes_per_second, SteadyClock::time_point now, std::int64_t burst)
    : rate_(std::max<std::int64_t>(bytes_per_second, 1)),
      burst_(time_for(burst > 0 ? burst : std::max<std::int64_t>(rate_ / 10, 1), rate_)),
      paid_until_(now - burst_) {}

void RateLimit::take(std::int64_t count, SteadyClock::time_point now) {
    if (count <= 0) {
        return;
    }
    // A rest lets the next bytes come at once, up to the burst; no more is saved up.
    paid_until_ = std::max(paid_until_, now - burst_) + time_for(count, rate_);
}

SteadyClock::duration RateLimit::hold(SteadyClock::time_point now) const {
    return std::max(paid_until_ - now, SteadyClock::duration::zero());
}

} // namespace quillmoor
