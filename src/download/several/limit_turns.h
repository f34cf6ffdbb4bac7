// A transfer's speed limit inside its loop: the limit its connections share, the turns of the
// connections it holds, what the schedule learns of it (a held connection's time without a new
// byte is the limit's doing, not the server's), and when the loop wakes next.
#pragma once

#include "base/steady_clock.h"
#include "download/common/rate_limit.h"
#include "download/several/connection_set.h"
#include "download/several/transfer_clock.h"
#include "download/several/transfer_schedule.h"

#include <cstdint>
#include <optional>

namespace quillmoor {

class LimitTurns {
public:
    // bytes_per_second 0: no limit. Otherwise each of the n connections takes an equal share.
    LimitTurns(std::int64_t bytes_per_second, ConnectionSet& connections, int n);

    // Whether every connection took the limit's options.
    bool ready() const { return ready_; }
    // Tells the schedule of the limit, when there is one.
    void tell(TransferSchedule& s) const;
    // Lets held connections take their turns and tells the schedule which have begun and
    // whether the limit holds; returns when the loop should wake at the latest.
    SteadyClock::time_point turn(ConnectionSet& connections, TransferSchedule& s,
                                 const TransferClock& clock);

    // How long the loop may wait while held connections are left: until the limit lets the next
    // chunk through, yet no longer than a few milliseconds while enough of the n connections
    // wait to take what it lets through meanwhile (a chunk each, a quarter of a second of a
    // share), so that each turn lets several go and the loop's work stays low.
    static SteadyClock::duration held_wait(SteadyClock::duration hold, int held, int n);

private:
    std::optional<RateLimit> limit_;
    bool ready_ = true;
};

} // namespace quillmoor
