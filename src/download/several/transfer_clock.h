// The clock of one transfer: milliseconds since it began, the time its schedule and its request
// log count in.
#pragma once

#include "base/steady_clock.h"

#include <cstdint>

namespace quillmoor {

struct TransferClock {
    const SteadyClock::time_point started = SteadyClock::now();

    std::int64_t ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started)
            .count();
    }
};

} // namespace quillmoor
