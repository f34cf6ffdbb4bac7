// The speed a transfer over several connections shows: the bytes actually received on every
// connection over about the last second, in KB per second (not the blocks asked for).
#pragma once

#include "base/steady_clock.h"

#include <cstdint>
#include <deque>
#include <utility>

namespace quillmoor {

class SpeedMeter {
public:
    // received: every body byte so far, at now.
    void sample(std::int64_t received, SteadyClock::time_point now = SteadyClock::now()) {
        samples_.emplace_back(now, received);
        while (samples_.size() > 2 && now - samples_[1].first >= std::chrono::seconds(1)) {
            samples_.pop_front();
        }
    }
    std::int32_t kb_per_second() const {
        if (samples_.size() < 2) {
            return 0;
        }
        const auto& [t0, b0] = samples_.front();
        const auto& [t1, b1] = samples_.back();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
        if (ms <= 0) {
            return 0;
        }
        return static_cast<std::int32_t>(static_cast<double>(b1 - b0) / 1.024 /
                                         static_cast<double>(ms));
    }

private:
    std::deque<std::pair<SteadyClock::time_point, std::int64_t>> samples_;
};

} // namespace quillmoor
