/*
 * Holds an optional rate limit, made only for a positive rate, which every connection points to
 * and takes an equal share of (rate over n). turn runs on each loop pass: it tells the schedule
 * which busy connections have their first chunk held, releases held connections through
 * resume_held, tells the schedule when the limit still holds, and returns a wake time.
 */
#include "download/several/limit_turns.h"

#include <algorithm>
#include <chrono>

namespace quillmoor {

namespace {

constexpr auto least_hold_wait = std::chrono::milliseconds(4);

} // namespace

LimitTurns::LimitTurns(std::int64_t bytes_per_second, ConnectionSet& connections, int n) {
    if (bytes_per_second <= 0) {
        return;
    }
    limit_.emplace(bytes_per_second, SteadyClock::now());
    const double share = static_cast<double>(bytes_per_second) / n;
    for (int i = 0; i < connections.count(); ++i) {
        // set_rate_limit is called on every connection, even after one has failed; ready_ stays
        // false once any connection has refused.
        ready_ = connections[i].set_rate_limit(&*limit_, share) && ready_;
    }
}

void LimitTurns::tell(TransferSchedule& s) const {
    if (limit_) {
        s.set_rate_limit(static_cast<double>(limit_->bytes_per_second()));
    }
}

SteadyClock::time_point LimitTurns::turn(ConnectionSet& connections, TransferSchedule& s,
                                         const TransferClock& clock) {
    SteadyClock::time_point until = SteadyClock::time_point::max();
    if (!limit_) {
        return until;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    for (int i = 0; i < connections.count(); ++i) {
        if (connections[i].busy && connections[i].first_chunk_held()) {
            s.begun(i, clock.ms());
        }
    }
    if (const int held = connections.resume_held(*limit_, now); held > 0) {
        // The hold is read again after the resumes, which may have spent the limit, but the wait
        // is counted from the earlier now.
        until = now + held_wait(limit_->hold(SteadyClock::now()), held, connections.count());
    }
    if (limit_->holding(SteadyClock::now())) {
        s.held(clock.ms());
    }
    return until;
}

SteadyClock::duration LimitTurns::held_wait(SteadyClock::duration hold, int held, int n) {
    // With held = 2 and n = 8 this is 62 ms, so the cap is 4 ms. A hold of 10 ms gives 10 ms, and
    // a hold of 1 ms gives 4 ms.
    const auto chunks_time = std::chrono::milliseconds(250) * held / n;
    return std::max<SteadyClock::duration>(
        hold, std::min<SteadyClock::duration>(least_hold_wait, chunks_time));
}

} // namespace quillmoor
