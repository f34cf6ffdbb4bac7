// A speed limit shared by every connection of one transfer: told the bytes taken and when, it
// says how long to hold before taking more. Pure: the caller brings the time (a simulated clock
// in tests). Bytes are never refused, only paid for: a chunk taken while in debt pushes the next
// turn further out, so over any span the bytes taken exceed the rate by at most the burst and
// the chunks taken in debt.
#pragma once

#include "base/steady_clock.h"

#include <cstdint>

namespace quillmoor {

class RateLimit {
public:
    // bytes_per_second at least 1; burst: bytes that may be taken at once after a rest (at least
    // 1), a tenth of a second's worth when 0.
    RateLimit(std::int64_t bytes_per_second, SteadyClock::time_point now, std::int64_t burst = 0);

    // count bytes taken at now.
    void take(std::int64_t count, SteadyClock::time_point now);
    // How long from now before more may be taken; zero: at once.
    SteadyClock::duration hold(SteadyClock::time_point now) const;
    bool holding(SteadyClock::time_point now) const { return hold(now).count() > 0; }

    std::int64_t bytes_per_second() const { return rate_; }

private:
    std::int64_t rate_;
    SteadyClock::duration burst_;
    // The time by which everything taken so far has been paid for at the rate.
    SteadyClock::time_point paid_until_;
};

} // namespace quillmoor
