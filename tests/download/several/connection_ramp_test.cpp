// How many connections a transfer uses, driven by simulated links on a simulated clock: links
// with and without a total cap, servers that serve a few connections and hold or refuse the
// rest, and each step's thresholds at both sides.
#include "download/several/connection_ramp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillmoor::testing {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t tick_ms = 10;
constexpr std::int64_t first_byte_ms = 80;
constexpr std::int64_t late_ms = 1500; // when the transfer gives up a connection held silent

enum class Beyond { served, held, refused };

struct Link {
    const char* name;
    bool automatic;
    int most;
    double per_connection; // bytes a second
    double total_cap;      // bytes a second for the whole link; 0: none
    int serves;            // connections the server serves at once
    Beyond beyond;         // what it does with the others
    std::int64_t file;
    int settles_at;
    int most_in_use; // the most connections in use at once, at most
};

struct RampRun {
    int settled = 0;
    int most_in_use = 0;
    std::vector<ConnectionStep> steps;
};

// Runs the ramp against link until the file is received (or 60 simulated seconds): each
// connection brings its first byte first_byte_ms after it starts when the server serves it;
// one held is given up after late_ms, one refused after a round trip.
RampRun run(const Link& link) {
    ConnectionRamp ramp({.most = link.most, .automatic = link.automatic}, 0);
    RampRun out;
    std::vector<std::int64_t> started; // per connection in use
    std::vector<bool> given_up;
    double received = 0;
    for (std::int64_t now = 0; now < 60000 && received < static_cast<double>(link.file);
         now += tick_ms) {
        const int n = ramp.wanted();
        out.most_in_use = std::max(out.most_in_use, n);
        while (static_cast<int>(started.size()) < n) {
            started.push_back(now);
            given_up.push_back(false);
        }
        int served = 0;
        int waiting = 0;
        for (int c = 0; c < n; ++c) {
            const bool serves = c < link.serves || link.beyond == Beyond::served;
            if (serves && now - started[c] >= first_byte_ms) {
                ++served;
            }
        }
        for (int c = 0; c < n; ++c) {
            const bool serves = c < link.serves || link.beyond == Beyond::served;
            if (serves || given_up[c]) {
                continue;
            }
            ++waiting;
            const std::int64_t after = link.beyond == Beyond::held ? late_ms : first_byte_ms;
            if (now - started[c] >= after && served > 0) {
                given_up[c] = true;
                auto step = link.beyond == Beyond::held ? ramp.held(served, now)
                                                        : ramp.refused(served, now);
                if (step) {
                    out.steps.push_back(*step);
                }
            }
        }
        double rate = link.per_connection * served;
        if (link.total_cap > 0) {
            rate = std::min(rate, link.total_cap);
        }
        received += rate * tick_ms / 1000.0;
        const auto left = static_cast<std::int64_t>(static_cast<double>(link.file) - received);
        if (auto step = ramp.tick(now, static_cast<std::int64_t>(received), served, 40, left)) {
            out.steps.push_back(*step);
        }
        if (ramp.wanted() < static_cast<int>(started.size())) {
            started.resize(static_cast<std::size_t>(ramp.wanted()));
            given_up.resize(started.size());
        }
    }
    out.settled = ramp.wanted();
    return out;
}

TEST(ConnectionRamp, FindsTheNumberEachLinkServes) {
    const double mib_s = MiB;
    const Link links[] = {
        // name, automatic, most, per connection, total cap, serves, beyond, file, settles, in use
        {"no total cap: grows to the most", true, 64, mib_s, 0, 64, Beyond::served, 1024 * MiB, 64,
         64},
        {"a total cap of 8 connections' worth", true, 64, mib_s, 8 * mib_s, 64, Beyond::served,
         1024 * MiB, 8, 16},
        {"a total cap of 3 connections' worth: no fewer than the start", true, 64, mib_s, 3 * mib_s,
         64, Beyond::served, 1024 * MiB, 8, 16},
        {"the free tier: 128 KiB/s a connection", true, 64, 128.0 * KiB, 0, 64, Beyond::served,
         1024 * MiB, 64, 64},
        {"the free tier, a file of 8 MiB", true, 64, 128.0 * KiB, 0, 64, Beyond::served, 8 * MiB,
         64, 64},
        {"serves 6, holds the rest silent", true, 64, mib_s, 0, 6, Beyond::held, 1024 * MiB, 6, 8},
        {"serves 6, refuses the rest", true, 64, mib_s, 0, 6, Beyond::refused, 1024 * MiB, 6, 8},
        {"serves 2, holds the rest: below the start", true, 64, mib_s, 0, 2, Beyond::held,
         1024 * MiB, 2, 8},
        {"asked for 16 of a link without a cap", false, 16, mib_s, 0, 64, Beyond::served,
         1024 * MiB, 16, 16},
        {"asked for 64 of a server that serves 6 and holds the rest", false, 64, mib_s, 0, 6,
         Beyond::held, 1024 * MiB, 6, 64},
        {"asked for 64 of a server that serves 6 and refuses the rest", false, 64, mib_s, 0, 6,
         Beyond::refused, 1024 * MiB, 6, 64},
        {"a rest too small to share among more than 8", true, 64, mib_s, 0, 64, Beyond::served,
         4 * MiB, 8, 8},
        {"never past 64, even when asked for more", true, 100, mib_s, 0, 200, Beyond::served,
         4096 * MiB, 64, 64},
    };
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        Link l = link;
        l.most = std::min(l.most, 64); // the transfer brings what it is asked into range
        const RampRun r = run(l);
        EXPECT_EQ(r.settled, link.settles_at);
        EXPECT_LE(r.most_in_use, link.most_in_use);
    }
}

TEST(ConnectionRamp, TellsEachStep) {
    const RampRun r =
        run({"", true, 64, 1.0 * MiB, 8.0 * MiB, 64, Beyond::served, 1024 * MiB, 8, 16});
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[0].why, ConnectionStep::Why::start);
    EXPECT_EQ(r.steps[0].to, 8);
    EXPECT_EQ(r.steps[1].why, ConnectionStep::Why::grew);
    EXPECT_EQ(r.steps[1].from, 8);
    EXPECT_EQ(r.steps[1].to, 16);
    EXPECT_NEAR(r.steps[1].bytes_per_second, 8.0 * MiB, 0.05 * MiB);
    EXPECT_EQ(r.steps[2].why, ConnectionStep::Why::no_gain);
    EXPECT_EQ(r.steps[2].from, 16);
    EXPECT_EQ(r.steps[2].to, 8);
    EXPECT_GT(r.steps[2].at_ms, r.steps[1].at_ms);

    const RampRun held = run({"", true, 64, 1.0 * MiB, 0, 6, Beyond::held, 1024 * MiB, 6, 8});
    const auto it = std::find_if(held.steps.begin(), held.steps.end(),
                                 [](const auto& s) { return s.why == ConnectionStep::Why::held; });
    ASSERT_NE(it, held.steps.end());
    EXPECT_EQ(it->from, 8);
    EXPECT_EQ(it->to, 6);
}

// A ramp of 4 whose first step measured 4,000,000 bytes a second and grew to 8; then the second
// step is measured: on the clock given, with the bytes given (from 1,000,000).
struct SecondStep {
    ConnectionRamp ramp{{.most = 64, .automatic = true, .first = 4}, 0};
    SecondStep() {
        ramp.tick(0, 0, 4, 10, 1024 * MiB);         // tells the start
        ramp.tick(0, 0, 4, 10, 1024 * MiB);         // every connection served: measured from here
        ramp.tick(250, 1000000, 4, 10, 1024 * MiB); // 4,000,000 a second: grows to 8
        ramp.tick(300, 1000000, 8, 10, 1024 * MiB); // the 8 served: measured from here
    }
};

TEST(ConnectionRamp, KeepsWhatTheAddedBringAtTheThreshold) {
    // The 4 added stay when each brings at least 0.2 of one connection's 1,000,000 before
    // (4,800,000 a second in all), and more are tried when each brings at least half of it
    // (6,000,000); the next step adds three times as many when each brings at least 0.9 of it
    // (7,600,000).
    const struct {
        const char* name;
        std::int64_t bytes; // in the 250 ms from 300
        int wanted;
    } cases[] = {
        {"a worthwhile share: kept, and as many more tried", 1500000, 16},
        {"above it", 1600000, 16},
        {"just below: kept, and no more", 1499999, 8},
        {"a fifth each: kept, and no more", 1200000, 8},
        {"just below: given back", 1199999, 4},
        {"nothing: given back", 1000000, 4},
        {"about as much as one before: three times as many more tried", 1900000, 32},
        {"just below that", 1899999, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecondStep s;
        ASSERT_EQ(s.ramp.wanted(), 8);
        s.ramp.tick(550, 1000000 + c.bytes, 8, 10, 1024 * MiB);
        EXPECT_EQ(s.ramp.wanted(), c.wanted);
        EXPECT_EQ(s.ramp.settled(), c.wanted <= 8);
    }
    // Measured while the rest of the file could not keep the 8 busy (less than 8 x 256 KiB
    // left): what the step brought tells nothing; the 8 stay.
    SecondStep end;
    end.ramp.tick(550, 1000000 + 1000000, 8, 10, 2 * MiB - 1);
    EXPECT_EQ(end.ramp.wanted(), 8);
    EXPECT_TRUE(end.ramp.settled());
}

TEST(ConnectionRamp, MeasuresEachStepForItsSpanOnceEveryConnectionIsServed) {
    // The span is the longer of 100 ms and three first-byte latencies.
    const struct {
        const char* name;
        std::int64_t latency_ms;
        std::int64_t at_ms; // from the start of the measure
        bool decided;
    } cases[] = {
        {"floor: 1 ms before", 10, 99, false},
        {"floor: at it", 10, 100, true},
        {"three latencies of 100 ms: 1 ms before", 100, 299, false},
        {"three latencies of 100 ms: at it", 100, 300, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRamp ramp({.most = 64, .automatic = true, .first = 4}, 0);
        ramp.tick(0, 0, 4, c.latency_ms, 1024 * MiB);
        ramp.tick(0, 0, 4, c.latency_ms, 1024 * MiB);
        ramp.tick(c.at_ms, 1000000, 4, c.latency_ms, 1024 * MiB);
        EXPECT_EQ(ramp.wanted(), c.decided ? 8 : 4);
    }
    // Not measured while a connection of the step has brought nothing.
    ConnectionRamp ramp({.most = 64, .automatic = true, .first = 4}, 0);
    ramp.tick(0, 0, 4, 10, 1024 * MiB);
    ramp.tick(0, 0, 3, 10, 1024 * MiB);
    ramp.tick(1000, 1000000, 3, 10, 1024 * MiB);
    EXPECT_EQ(ramp.wanted(), 4);
}

TEST(ConnectionRamp, ACeilingHoldsWhateverIsMeasuredLater) {
    ConnectionRamp ramp({.most = 64, .automatic = true, .first = 4}, 0);
    ramp.tick(0, 0, 4, 10, 1024 * MiB);
    EXPECT_EQ(ramp.planned(), 16); // blocks for four times the number while it may grow
    const auto held = ramp.held(3, 5);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->to, 3);
    EXPECT_FALSE(ramp.refused(5, 6).has_value()); // more than the ceiling: no step
    EXPECT_EQ(ramp.ceiling(), 3);
    ramp.tick(10, 0, 3, 10, 1024 * MiB);
    ramp.tick(300, 3000000, 3, 10, 1024 * MiB); // the rest grows fine, yet the ceiling stays
    EXPECT_EQ(ramp.wanted(), 3);
    EXPECT_TRUE(ramp.settled());
    EXPECT_EQ(ramp.planned(), 3);
    EXPECT_FALSE(ramp.held(0, 400).has_value() && ramp.wanted() < 1);
    EXPECT_EQ(ramp.wanted(), 1); // never below one
}

} // namespace
} // namespace quillmoor::testing
