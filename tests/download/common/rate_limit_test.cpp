// The speed limit a transfer's connections share, on a simulated clock: how long it holds after
// what was taken, and the bytes it lets through in every ten-second window when connections take
// chunks whenever it lets them.
#include "download/common/rate_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>
#include <vector>

namespace quillmoor::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

TEST(RateLimit, HoldsForTheTimeWhatWasTakenCostsBeyondTheBurst) {
    struct Case {
        const char* name;
        std::int64_t rate;
        std::int64_t burst;
        std::vector<std::int64_t> taken; // at the start, one after another
        milliseconds rest;               // before asking
        milliseconds hold;
    };
    const SteadyClock::time_point t0{};
    for (const Case& c : {
             Case{"nothing taken", MiB, 0, {}, milliseconds(0), milliseconds(0)},
             // A tenth of a second's worth comes at once after a rest, and no more.
             Case{"within the burst", MiB, 0, {100 * KiB}, milliseconds(0), milliseconds(0)},
             Case{"a second past the burst",
                  MiB,
                  0,
                  {MiB + MiB / 10},
                  milliseconds(0),
                  milliseconds(1000)},
             Case{"chunks add up",
                  100 * KiB,
                  10 * KiB,
                  {10 * KiB, 25 * KiB, 25 * KiB},
                  milliseconds(0),
                  milliseconds(500)},
             Case{"a rest pays part",
                  100 * KiB,
                  10 * KiB,
                  {60 * KiB},
                  milliseconds(200),
                  milliseconds(300)},
             Case{"a long rest saves no more than the burst",
                  100 * KiB,
                  10 * KiB,
                  {60 * KiB},
                  milliseconds(60000),
                  milliseconds(0)},
             Case{"one byte a second", 1, 1, {3}, milliseconds(0), milliseconds(2000)},
         }) {
        SCOPED_TRACE(c.name);
        RateLimit limit(c.rate, t0, c.burst);
        for (const std::int64_t n : c.taken) {
            limit.take(n, t0);
        }
        const auto hold = limit.hold(t0 + c.rest);
        const double hold_ms = std::chrono::duration<double, std::milli>(hold).count();
        EXPECT_NEAR(hold_ms, static_cast<double>(c.hold.count()), 0.01);
        EXPECT_EQ(limit.holding(t0 + c.rest), c.hold.count() > 0);
    }
    // After a long rest the burst is there again, and no more.
    RateLimit limit(MiB, t0);
    limit.take(10 * MiB, t0);
    const SteadyClock::time_point later = t0 + seconds(100);
    EXPECT_FALSE(limit.holding(later));
    limit.take(MiB / 10 + MiB, later);
    EXPECT_NEAR(std::chrono::duration<double>(limit.hold(later)).count(), 1.0, 1e-6);
}

// Connections that take a chunk, in turn, whenever the limit lets them never bring more than 5 %
// over the rate in any 10 s, and the rate over the whole run.
TEST(RateLimit, HoldsWithinFivePercentOverEveryTenSeconds) {
    struct Case {
        std::int64_t rate;
        int connections;
        std::int64_t chunk;
    };
    for (const Case& c : {Case{MiB, 1, 16 * KiB}, Case{MiB, 8, 16 * KiB}, Case{MiB, 64, 16 * KiB},
                          Case{50 * KiB, 16, 1600}, Case{20 * MiB, 16, 16 * KiB}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " B/s on " << c.connections);
        SteadyClock::time_point now{};
        RateLimit limit(c.rate, now);
        std::deque<std::pair<SteadyClock::time_point, std::int64_t>> window;
        std::int64_t in_window = 0;
        std::int64_t total = 0;
        const auto end = now + seconds(60);
        while (now < end) {
            now += std::chrono::microseconds(500);
            for (int k = 0; k < c.connections && !limit.holding(now); ++k) {
                limit.take(c.chunk, now);
                window.emplace_back(now, c.chunk);
                in_window += c.chunk;
                total += c.chunk;
            }
            while (!window.empty() && window.front().first <= now - seconds(10)) {
                in_window -= window.front().second;
                window.pop_front();
            }
            ASSERT_LE(in_window, c.rate * 10 * 105 / 100)
                << "at " << now.time_since_epoch().count();
        }
        EXPECT_GE(total, c.rate * 60);
        EXPECT_LE(total, c.rate * 60 * 101 / 100);
    }
}

} // namespace
} // namespace quillmoor::testing
