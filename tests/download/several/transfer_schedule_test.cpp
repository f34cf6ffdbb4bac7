// The scheduling policy of the transfer over several connections, driven by simulated
// connections of given speeds and a simulated clock: no sockets, milliseconds per scenario.
#include "download/several/transfer_schedule.h"

#include "download/common/rate_limit.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t GiB = 1024 * MiB;

// Bytes a second of the connection numbered slot (the server's count of connections accepted,
// from 0: a replaced connection gets a new number) after it has sent sent bytes; 0: it sends
// nothing.
using Speed = std::function<double(int slot, std::int64_t sent)>;

struct Scenario {
    const char* name;
    int connections;
    Speed speed;
    int allowed = 0; // the server refuses connections past this many open at once; 0: any
    // Goals: the simulated seconds at most, and the bytes sent at most, per byte of the file.
    double most_seconds;
    double most_fetched = 1.1;
    // Every request that starts below late_below answers late_ms after it is asked (instead of
    // after one round trip): a block that always starts late.
    std::int64_t late_below = 0;
    std::int64_t late_ms = 0;
    std::int64_t size = 64 * MiB;
    int max_opened = 0; // of the schedule's settings
    // What the server has sent past the client's reading when a request is stopped, at least:
    // the bench's relay reads up to 256 KiB ahead of each connection.
    std::int64_t read_ahead = 0;
    // A speed limit the connections share, in bytes a second (0: none): each connection takes
    // the bytes its server has sent, in turn, only while the limit lets it; a held server sends
    // no more than a socket buffer ahead.
    std::int64_t limit = 0;
};

struct Outcome {
    double seconds = 0;
    double fetched = 0; // bytes the server sent, per byte of the file
    double asked = 0;
    double duplicates = 0;
    int opened = 0;
};

constexpr std::int64_t latency_ms = 40; // from a request to its first byte
constexpr std::int64_t step_ms = 5;
constexpr std::int64_t sim_limit_ms = 120000;

double even(int, std::int64_t) {
    return static_cast<double>(MiB);
}

// Every 4th connection at 1/8 of the others' rate, from the start or after its first 384 KiB.
double eighth_from_the_start(int slot, std::int64_t) {
    return slot % 4 == 3 ? MiB / 8.0 : 1.0 * MiB;
}
double eighth_mid_way(int slot, std::int64_t sent) {
    return slot % 4 == 3 && sent >= 384 * KiB ? MiB / 8.0 : 1.0 * MiB;
}

struct SimConnection {
    int slot = -1; // -1: no connection open
    std::int64_t sent_on_slot = 0;
    bool busy = false;
    std::int64_t position = 0;
    std::int64_t end = 0;
    std::int64_t answer_at = 0;
    bool refused = false;
    bool brought = false; // a byte of its current request arrived
    double carry = 0;
};

// Runs a scenario to its end; every kept byte must tile the file exactly once.
void simulate(const Scenario& sc, Outcome& out) {
    TransferSchedule::Settings settings;
    // As the transfer over several connections sets them.
    settings.window_bytes = 32 * MiB;
    settings.block_size =
        TransferSchedule::chosen_block_size(sc.size, sc.connections, settings.window_bytes, MiB);
    settings.max_opened = sc.max_opened;
    TransferSchedule s(0, sc.size, settings, sc.connections, 0);
    std::vector<SimConnection> conns(static_cast<std::size_t>(sc.connections));
    std::map<std::int64_t, std::int64_t> kept; // first -> end, every kept range
    std::int64_t fetched = 0;                  // bytes that arrived
    std::int64_t in_flight = 0; // bytes sent on requests when they were stopped, never read
    std::int64_t most_held = 0;
    int slots = 0;
    int connects = 0; // requests sent over a connection not open: each opens one
    int most_open = 0;
    bool any_served = false;
    std::int64_t now = 0;
    std::optional<RateLimit> limit;
    if (sc.limit > 0) {
        limit.emplace(sc.limit, SteadyClock::time_point{});
        s.set_rate_limit(static_cast<double>(sc.limit));
    }
    const auto clock_at = [](std::int64_t ms) {
        return SteadyClock::time_point{} + ms * 1ms;
    };
    int turn = 0; // the connection whose turn comes first under a limit
    auto open_count = [&] {
        int n = 0;
        for (const SimConnection& c : conns) {
            n += c.slot >= 0 ? 1 : 0;
        }
        return n;
    };
    while (!s.complete() && now < sim_limit_ms) {
        for (int i = 0; i < sc.connections; ++i) {
            SimConnection& c = conns[static_cast<std::size_t>(i)];
            if (c.busy) {
                continue;
            }
            const auto request = s.next(i, now);
            if (!request) {
                continue;
            }
            c.busy = true;
            c.brought = false;
            c.position = request->first;
            c.end = request->end;
            c.answer_at = now + (request->first < sc.late_below ? sc.late_ms : latency_ms);
            c.refused = false;
            if (c.slot < 0) {
                ++connects;
                if (sc.allowed > 0 && open_count() >= sc.allowed) {
                    c.refused = true; // answered 503 and closed
                } else {
                    c.slot = slots++;
                    c.sent_on_slot = 0;
                }
            }
            most_open = std::max(most_open, open_count());
        }
        ASSERT_TRUE(s.has_work()) << "nothing asked for, yet not complete, at " << now << " ms";
        ASSERT_FALSE(s.stalled(now)) << "stalled at " << now << " ms";
        now += step_ms;
        const int first_turn = turn;
        for (int step = 0; step < sc.connections; ++step) {
            const int i = (first_turn + step) % sc.connections;
            SimConnection& c = conns[static_cast<std::size_t>(i)];
            if (!c.busy || now < c.answer_at) {
                continue;
            }
            if (c.refused) {
                c.busy = false;
                if (any_served && s.active() > 1) {
                    s.retire(i);
                } else {
                    ASSERT_TRUE(s.failed(i, now));
                }
                continue;
            }
            c.carry += sc.speed(c.slot, c.sent_on_slot) * static_cast<double>(step_ms) / 1000.0;
            auto n = std::min(static_cast<std::int64_t>(c.carry), c.end - c.position);
            if (n <= 0) {
                continue;
            }
            if (limit) {
                // As the connections read under a limit: a quarter of a second's share at most.
                n = std::min(n, std::clamp(sc.limit / (4 * sc.connections), KiB, 16 * KiB));
            }
            if (limit && limit->holding(clock_at(now))) {
                c.carry = std::min(c.carry, 64.0 * KiB);
                if (!c.brought) {
                    s.begun(i, now);
                }
                continue;
            }
            if (limit) {
                limit->take(n, clock_at(now));
                turn = (i + 1) % sc.connections; // the limit lets the connections take turns
            }
            c.carry -= static_cast<double>(n);
            const TransferSchedule::Kept k = s.arrived(i, n, now);
            ASSERT_GE(k.first, c.position);
            ASSERT_LE(k.end, c.position + n);
            if (k.end > k.first) {
                kept[k.first] = k.end;
            }
            c.position += n;
            c.sent_on_slot += n;
            c.brought = true;
            fetched += n;
            any_served = true;
            if (c.position == c.end) {
                c.busy = false;
                s.done(i, now);
            }
        }
        if (limit && limit->holding(clock_at(now))) {
            s.held(now);
        }
        const std::vector<int> stops = s.take_stops(now);
        for (const int i : stops) {
            SimConnection& c = conns[static_cast<std::size_t>(i)];
            if (!c.brought && c.position == s.contiguous()) {
                // The copy at the write position that has brought nothing: stopped only while
                // another copy of that place is asked.
                int others = 0;
                for (const SimConnection& d : conns) {
                    others += &d != &c && d.busy && d.position <= c.position && d.end > c.position;
                }
                ASSERT_GT(others, 0) << "the only copy at the write position stopped at " << now;
            }
        }
        for (const int i : stops) {
            SimConnection& c = conns[static_cast<std::size_t>(i)];
            if (c.slot >= 0 && now >= c.answer_at) {
                // The server had sent a round trip's worth (what its rate allows) when the
                // connection closed: bytes it sent that nobody reads.
                const double rate = sc.speed(c.slot, c.sent_on_slot);
                const auto sent =
                    std::max(static_cast<std::int64_t>(rate * latency_ms / 1000.0), sc.read_ahead);
                in_flight += std::min(c.end - c.position, sent);
            }
            c.busy = false;
            c.slot = -1; // a stopped request closes its connection
            c.carry = 0;
            s.stopped(i, now);
        }
        std::int64_t held = 0;
        for (const auto& [first, end] : kept) {
            if (first >= s.contiguous()) {
                held += end - first;
            }
        }
        most_held = std::max(most_held, held);
    }
    ASSERT_TRUE(s.complete()) << "not complete after " << sim_limit_ms << " ms";
    // Every byte kept once: the kept ranges tile the file.
    std::int64_t at = 0;
    for (const auto& [first, end] : kept) {
        ASSERT_EQ(first, at) << "a gap or a byte kept twice";
        at = end;
    }
    EXPECT_EQ(at, sc.size);
    EXPECT_EQ(s.opened(), connects);
    EXPECT_LE(most_held, settings.window_bytes + settings.block_size);
    if (sc.allowed > 0) {
        EXPECT_LE(most_open, sc.allowed + 1); // the one refused is counted before it closes
    }
    const auto file = static_cast<double>(sc.size);
    out.seconds = static_cast<double>(now) / 1000.0;
    out.fetched = static_cast<double>(fetched + in_flight) / file;
    out.asked = static_cast<double>(s.asked_bytes()) / file;
    out.duplicates = static_cast<double>(s.duplicate_bytes()) / file;
    out.opened = s.opened();
    EXPECT_EQ(s.duplicate_bytes(), fetched - sc.size) << "every byte not kept is a duplicate";
    std::cout << sc.name << ": " << out.seconds << " s, fetched " << out.fetched
              << " x the file, asked " << out.asked << " x, " << s.opened()
              << " connections opened\n";
}

std::vector<Scenario> scenarios() {
    const auto slow_every_4th = [](int slot, std::int64_t) {
        return slot % 4 == 3 ? 32.0 * KiB : 1.0 * MiB;
    };
    return {
        // 16 MiB/s in all: 4 s and a round trip or two.
        {"even", 16, even, 0, 4.4},
        // 32 and 64 connections: blocks small enough for two a connection in the window.
        {"even_32", 32, even, 0, 2.3},
        {"even_64", 64, even, 0, 1.3},
        // Every 4th connection at 32 KiB/s or at 1/8 from the start: the slow ones are replaced.
        {"slow_from_the_start", 16, slow_every_4th, 0, 4.9},
        {"slow_from_the_start_32", 32, slow_every_4th, 0, 2.7},
        {"slow_from_the_start_64", 64, slow_every_4th, 0, 1.6},
        {"eighth_from_the_start", 16, eighth_from_the_start, 0, 4.9},
        {"eighth_from_the_start_64", 64, eighth_from_the_start, 0, 1.6},
        // Every 4th connection drops to 16 KiB/s or to 1/8 after its first 384 KiB.
        {"slowing_mid_way", 16,
         [](int slot, std::int64_t sent) {
             return slot % 4 == 3 && sent >= 384 * KiB ? 16.0 * KiB : 1.0 * MiB;
         },
         0, 4.9},
        {"eighth_mid_way", 16, eighth_mid_way, 0, 4.9},
        // One connection never sends a byte; the others are even.
        {"dead_connection", 16, [](int slot, std::int64_t) { return slot == 2 ? 0.0 : 1.0 * MiB; },
         0, 5.3},
        // Only 4 connections at once: 16 s at 4 MiB/s.
        {"four_allowed", 16, even, 4, 17.5},
        // One connection alone: nothing to take over from; 16 s and a round trip a block.
        {"one_slow_connection", 1, [](int, std::int64_t) { return 4.0 * MiB; }, 0, 19.0},
        // The first block starts late on every copy (4 connections, 8 MiB): the others fetch
        // the rest meanwhile, and the transfer takes about that delay and one block more.
        {"late_3_s", 4, even, 0, 4.5, 1.1, 64 * KiB, 3000, 8 * MiB},
        {"late_10_s", 4, even, 0, 11.5, 1.1, 64 * KiB, 10000, 8 * MiB},
        {"late_30_s", 4, even, 0, 31.5, 1.1, 64 * KiB, 30000, 8 * MiB},
    };
}

void PrintTo(const Scenario& s, std::ostream* out) {
    *out << s.name;
}

class Schedule : public ::testing::TestWithParam<Scenario> {};

TEST_P(Schedule, KeepsEveryByteOnceWithinTheGoals) {
    const Scenario& sc = GetParam();
    Outcome o;
    ASSERT_NO_FATAL_FAILURE(simulate(sc, o));
    EXPECT_LE(o.seconds, sc.most_seconds);
    EXPECT_LE(o.fetched, sc.most_fetched);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Schedule, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// The bench's uneven links, each connection with 2 MiB of the file to fetch: every 4th connection
// at 32 KiB/s from the start, or dropping to 16 KiB/s after 384 KiB, or at 1/8 of the others'
// rate either way, and every stopped request costing the 256 KiB the bench's relay reads ahead.
// With 16, 32 and 64 connections the transfer still runs at 0.85 of the even link's speed or
// more, at 0.93 on the bench's two links (32 KiB/s from the start, 16 KiB/s mid-way: the bench
// asks 0.9 of the real relay, whose timing and CPU the simulation leaves out; with the last
// blocks no smaller than four round trips, 0.92 here), and fetches at most 1.1 x the file
// (compared within one run: the clock is simulated).
TEST(UnevenLinks, RunAtLeastFivePartsInSixOfTheEvenSpeed) {
    const Speed slow_start = [](int slot, std::int64_t) {
        return slot % 4 == 3 ? 32.0 * KiB : 1.0 * MiB;
    };
    const Speed slowing = [](int slot, std::int64_t sent) {
        return slot % 4 == 3 && sent >= 384 * KiB ? 16.0 * KiB : 1.0 * MiB;
    };
    for (const int n : {16, 32, 64}) {
        Scenario sc{"even", n, even, 0, 0};
        sc.size = 2 * MiB * n;
        sc.read_ahead = 256 * KiB;
        Outcome even_run;
        ASSERT_NO_FATAL_FAILURE(simulate(sc, even_run));
        for (const auto& [speed, least] : {std::pair{slow_start, 0.93}, std::pair{slowing, 0.93},
                                           std::pair{Speed(eighth_from_the_start), 0.85},
                                           std::pair{Speed(eighth_mid_way), 0.85}}) {
            SCOPED_TRACE(n);
            sc.name = "uneven";
            sc.speed = speed;
            Outcome uneven;
            ASSERT_NO_FATAL_FAILURE(simulate(sc, uneven));
            EXPECT_GE(even_run.seconds / uneven.seconds, least);
            EXPECT_LE(uneven.fetched, 1.1);
        }
    }
}

// Under a speed limit the connections share, every connection is held to about its fair share:
// none of them is raced or replaced for it, and the transfer takes the limit's time with no tail
// (the last pieces share the whole rate), while a connection far below its share is still
// replaced. Whole seconds are the limit's time for the file.
TEST(SpeedLimit, HeldConnectionsAreNotSlowYetSlowOnesAreStillReplaced) {
    struct Case {
        Scenario sc;
        double least_seconds;
        double most_seconds;
        int most_opened;
        double most_fetched;
    };
    const auto slow_every_4th = [](int slot, std::int64_t) {
        return slot % 4 == 3 ? 32.0 * KiB : 1.0 * MiB;
    };
    const auto s = [](const char* name, int n, Speed speed, std::int64_t size, std::int64_t limit) {
        Scenario sc{name, n, std::move(speed), 0, 0};
        sc.size = size;
        sc.limit = limit;
        return sc;
    };
    for (const Case& c : {
             Case{s("8_MiB_at_1_MiB_on_8", 8, even, 8 * MiB, MiB), 7.85, 8.3, 8, 1.01},
             Case{s("8_MiB_at_1_MiB_on_1", 1, even, 8 * MiB, MiB), 7.85, 8.3, 1, 1.0},
             Case{s("32_MiB_at_4_MiB_on_16", 16, even, 32 * MiB, 4 * MiB), 7.85, 8.3, 16, 1.01},
             Case{s("64_MiB_at_2_MiB_on_64", 64, even, 64 * MiB, 2 * MiB), 31.8, 32.6, 64, 1.01},
             // Every 4th connection at an eighth of its 256 KiB/s share: replaced.
             Case{s("slow_every_4th_at_4_MiB", 16, slow_every_4th, 32 * MiB, 4 * MiB), 7.85, 9.0,
                  40, 1.1},
             // A limit above what the link carries changes nothing.
             Case{s("limit_above_the_link", 16, even, 64 * MiB, 64 * MiB), 3.9, 4.4, 80, 1.1},
         }) {
        SCOPED_TRACE(c.sc.name);
        Outcome o;
        ASSERT_NO_FATAL_FAILURE(simulate(c.sc, o));
        EXPECT_GE(o.seconds, c.least_seconds);
        EXPECT_LE(o.seconds, c.most_seconds);
        EXPECT_LE(o.opened, c.most_opened);
        EXPECT_LE(o.fetched, c.most_fetched);
    }
}

// An answer whose first byte the limit holds is not late (no second copy of its piece), and the
// time the limit holds every connection is not time without progress.
TEST(SpeedLimit, AHeldAnswerIsNotLateAndHeldTimeIsNotStalled) {
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told);
        TransferSchedule::Settings settings;
        settings.block_size = MiB;
        settings.no_progress_limit_ms = 1000;
        TransferSchedule s(0, 4 * MiB, settings, 2, 0);
        s.set_rate_limit(static_cast<double>(MiB));
        ASSERT_EQ(s.next(0, 0)->first, 0);
        if (told) {
            s.begun(0, 40);
            for (std::int64_t t = 100; t <= 3000; t += 100) {
                s.held(t);
            }
        }
        EXPECT_EQ(s.stalled(3000), !told);
        const auto next = s.next(1, 3000);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->first == 0, !told) << "a second copy of the first piece";
    }
}

// With the bound on connections opened at one more than the connections, slow and dead ones
// are no longer replaced: the transfer is slower, yet ends; past the bound only the races
// already under way close connections, at most one for each connection.
TEST(ConnectionsOpened, UnderATightBoundEveryTransferStillEnds) {
    const Speed dead_one = [](int slot, std::int64_t) {
        return slot == 2 ? 0.0 : 1.0 * MiB;
    };
    for (const Speed& speed : {Speed(eighth_from_the_start), Speed(eighth_mid_way), dead_one}) {
        Outcome o;
        ASSERT_NO_FATAL_FAILURE(
            simulate({"tight_bound", 16, speed, 0, 0, 1.1, 0, 0, 64 * MiB, 17}, o));
        EXPECT_LE(o.opened, 17 + 16);
        EXPECT_LE(o.fetched, 1.1);
    }
}

// The rules one by one, on a file of 4 blocks and two connections.
TEST(ScheduleRules, ARaceKeepsTheFirstCopyAndStopsTheOneOvertaken) {
    TransferSchedule::Settings settings;
    settings.block_size = 1000000;
    TransferSchedule s(0, 2000000, settings, 3);
    ASSERT_EQ(s.next(0, 0)->first, 0);
    ASSERT_EQ(s.next(1, 0)->first, 1000000);
    // Connection 0 crawls at 10 KB/s, 1 runs at 1 MB/s and finishes.
    for (std::int64_t t = 10; t <= 1000; t += 10) {
        s.arrived(0, 100, t);
        s.arrived(1, 10000, t);
    }
    s.done(1, 1000);
    const auto race = s.next(1, 1000);
    ASSERT_TRUE(race);
    EXPECT_EQ(race->first, 0) << "from 16 KiB before what has arrived, within the piece: the "
                                 "two copies overlap, so that their bytes can be compared";
    EXPECT_EQ(race->end, 1000000);
    // Both bring the same bytes: the first to arrive is kept, the other is dropped.
    EXPECT_EQ(s.arrived(0, 100, 1040).end, 10100);
    const TransferSchedule::Kept none = s.arrived(1, 10050, 1050);
    EXPECT_EQ(none.first, none.end) << "behind what arrived: kept nothing";
    const TransferSchedule::Kept k = s.arrived(1, 650, 1060);
    EXPECT_EQ(k.first, 10100);
    EXPECT_EQ(k.end, 10700);
    EXPECT_EQ(s.take_stops(1060), std::vector<int>{0}) << "the slow one was overtaken";
    s.stopped(0, 1060);
    EXPECT_EQ(s.contiguous(), 10700);
}

// Connection 0 crawls on the write position's piece and is replaced at 400 ms; its new connection
// brings its first byte at 450 ms and then runs at the others' speed. Connection 1, proven fast,
// is idle at the given time: while the replacement's rate is not told yet it takes the piece
// over (the replacement is stopped); once it is told, it asks for a new block instead.
TEST(ScheduleRules, AProvenConnectionTakesTheWritePositionOverFromAnUnprovenReplacement) {
    for (const auto& [idle_at, taken_over] : {std::pair{460, true}, std::pair{720, false}}) {
        SCOPED_TRACE(idle_at);
        TransferSchedule::Settings settings;
        settings.block_size = 1000000;
        TransferSchedule s(0, 6000000, settings, 3, 0);
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(s.next(k, 0));
        }
        std::int64_t on_1 = 0;
        for (std::int64_t t = 10; t <= idle_at; t += 10) {
            if (t <= 400) {
                s.arrived(0, 100, t);
            } else if (t >= 450) {
                s.arrived(0, 10000, t);
            }
            const std::int64_t n =
                t < idle_at ? std::min<std::int64_t>(20000, 990000 - on_1) : 1000000 - on_1;
            s.arrived(1, n, t);
            on_1 += n;
            s.arrived(2, 10000, t);
            if (t == 400) {
                ASSERT_EQ(s.take_stops(t), std::vector<int>{0}) << "the crawling one replaced";
                s.stopped(0, t);
                ASSERT_EQ(s.next(0, t)->end, 1000000) << "its piece, over a new connection";
            }
        }
        s.done(1, idle_at);
        const auto request = s.next(1, idle_at);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->end == 1000000, taken_over);
        EXPECT_EQ(s.take_stops(idle_at) == std::vector<int>{0}, taken_over);
    }
}

// Near the end of the file a connection that is behind the others takes a smaller block: what
// is left to fetch shared among the connections, so that it ends about when they do.
TEST(ScheduleRules, TheLastBlocksAreSharedSoThatAllEndTogether) {
    TransferSchedule::Settings settings;
    settings.block_size = 1000000;
    TransferSchedule s(0, 8000000, settings, 4, 0);
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(s.next(k, 0)->end, (k + 1) * 1000000) << "no rates known: whole blocks";
    }
    // 0 to 2 at 1 MB/s, 3 at half of it: at 1 s three are done and take whole blocks again
    // (4.5 MB left for 4 connections).
    for (std::int64_t t = 10; t <= 1000; t += 10) {
        for (int k = 0; k < 3; ++k) {
            s.arrived(k, 10000, t);
        }
        s.arrived(3, 5000, t);
    }
    for (int k = 0; k < 3; ++k) {
        s.done(k, 1000);
        const auto request = s.next(k, 1000);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->end - request->first, 1000000);
    }
    // 3 ends its block at 1.5 s: 1 MB not asked and 1.5 MB in flight, 625 KB for each.
    for (std::int64_t t = 1010; t <= 1500; t += 10) {
        for (int k = 0; k < 3; ++k) {
            s.arrived(k, 10000, t);
        }
        s.arrived(3, 10000, t);
    }
    s.done(3, 1500);
    const auto last = s.next(3, 1500);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->first, 7000000);
    EXPECT_EQ(last->end, 7625000);
}

TEST(ScheduleRules, AnIdleConnectionSplitsTheLowestPieceSoThatBothEndTogether) {
    TransferSchedule::Settings settings;
    settings.block_size = 2 * MiB;
    TransferSchedule s(0, 4 * MiB, settings, 3);
    ASSERT_TRUE(s.next(0, 0));
    ASSERT_TRUE(s.next(1, 0));
    EXPECT_FALSE(s.next(2, 0)) << "nothing measured yet: nothing to decide on";
    for (std::int64_t t = 10; t <= 1000; t += 10) {
        s.arrived(0, MiB / 100, t);
        s.arrived(1, MiB / 100, t);
    }
    const std::int64_t filled = 100 * (MiB / 100);
    const auto split = s.next(2, 1000);
    for (std::int64_t t = 1010; t <= 1500; t += 10) {
        s.arrived(1, MiB / 100, t); // the second piece goes on at its rate
    }
    ASSERT_TRUE(split);
    EXPECT_EQ(split->end, 2 * MiB) << "the lowest piece";
    // The second half is asked from 16 KiB before it: the two copies overlap there.
    const std::int64_t mid = split->first + 16 * KiB;
    const std::int64_t left = 2 * MiB - filled;
    EXPECT_NEAR(static_cast<double>(mid - filled), left / 2.0, 64.0 * KiB);
    // Connection 0 is stopped where the second half begins; what it brought up to there is kept.
    const TransferSchedule::Kept k = s.arrived(0, mid - filled + 100, 1500);
    EXPECT_EQ(k.first, filled);
    EXPECT_EQ(k.end, mid);
    EXPECT_EQ(s.take_stops(1500), std::vector<int>{0});
}

// On a slow link no part of a split is smaller than 32 KiB (four round trips bring less): two
// connections at 100 KB/s, one finished at 1 s, the other with left bytes of its piece to go;
// the idle one splits it only when both parts can be 32 KiB or more. The second part is the
// smaller: exactly 32 KiB of 71595 bytes left, a byte short of it of 71594. Of 66000 the parts
// would be about 36000 and 30000 (a floor of 16 KiB splits it); of 80000 about 43000 and 37000
// (a floor of 64 KiB does not).
TEST(AtTheThreshold, NoPartOfASplitIsSmallerThan32KiB) {
    for (const auto& [left, split] : {std::pair<std::int64_t, bool>{66000, false},
                                      {71594, false},
                                      {71595, true},
                                      {80000, true}}) {
        SCOPED_TRACE(left);
        TransferSchedule::Settings settings;
        settings.block_size = 100000 + left;
        TransferSchedule s(0, 200000 + left, settings, 2);
        ASSERT_TRUE(s.next(0, 0));
        s.set_block_size(100000);
        ASSERT_TRUE(s.next(1, 0));
        for (std::int64_t t = 10; t <= 1000; t += 10) {
            s.arrived(0, 1000, t);
            s.arrived(1, 1000, t);
        }
        s.done(1, 1000);
        const auto help = s.next(1, 1000);
        EXPECT_EQ(help.has_value(), split);
        if (help) {
            const std::int64_t second = 100000 + left - (help->first + 16 * KiB);
            EXPECT_EQ(help->end, 100000 + left) << "the rest of the first piece";
            EXPECT_GE(help->first + 16 * KiB - 100000, 32 * KiB);
            EXPECT_GE(second, 32 * KiB);
            if (left == 71595) {
                EXPECT_EQ(second, 32 * KiB);
            }
        }
    }
}

TEST(ScheduleRules, APieceThatFailsTooOftenEndsTheTransfer) {
    TransferSchedule::Settings settings;
    settings.block_size = 1000;
    settings.max_failures = 2;
    settings.retry_pause_ms = 100;
    TransferSchedule s(0, 1000, settings, 2);
    ASSERT_TRUE(s.next(0, 0));
    EXPECT_TRUE(s.failed(0, 10));
    EXPECT_FALSE(s.next(1, 50)) << "asked again only after the pause";
    EXPECT_FALSE(s.next(0, 200)) << "not on the connection it failed on";
    ASSERT_TRUE(s.next(1, 200));
    EXPECT_TRUE(s.failed(1, 210));
    ASSERT_TRUE(s.next(0, 500));
    EXPECT_FALSE(s.failed(0, 510));
}

TEST(ScheduleRules, AFileOfUnknownLengthIsAskedOneBlockAtATime) {
    TransferSchedule::Settings settings;
    settings.block_size = 1000;
    TransferSchedule s(500, TransferSchedule::unknown_total, settings, 2);
    const auto a = s.next(0, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->first, 500);
    EXPECT_FALSE(s.next(1, 0));
    s.arrived(0, 300, 10);
    s.set_total(800); // a short answer
    s.done(0, 10);
    EXPECT_TRUE(s.complete());
}

using Settings = TransferSchedule::Settings;

TEST(NoProgress, OneClockForTheWholeTransferThatStopsAndRetriesDoNotRestart) {
    Settings settings;
    settings.block_size = 1000;
    settings.no_progress_limit_ms = 5000;
    settings.first_byte_wait_floor_ms = 1000;
    TransferSchedule s(0, 4000, settings, 2, 0);
    ASSERT_TRUE(s.next(0, 0));
    ASSERT_TRUE(s.next(1, 0));
    // Every connection silent: stopped and replaced, failed and asked again.
    for (std::int64_t t = 1000; t < 5000; t += 1000) {
        for (const int c : s.take_stops(t)) {
            s.stopped(c, t);
        }
        s.stopped(0, t);
        ASSERT_TRUE(s.next(0, t));
    }
    EXPECT_TRUE(s.failed(1, 4500));
    EXPECT_FALSE(s.stalled(4999));
    EXPECT_TRUE(s.stalled(5000));
    // A kept byte starts the clock again.
    ASSERT_TRUE(s.busy(0));
    const TransferSchedule::Kept k = s.arrived(0, 10, 5000);
    EXPECT_EQ(k.end - k.first, 10);
    EXPECT_FALSE(s.stalled(9999));
    EXPECT_TRUE(s.stalled(10000));
}

TEST(NoProgress, ADuplicateByteDoesNotRestartTheClock) {
    Settings settings;
    settings.block_size = 1000;
    settings.no_progress_limit_ms = 5000;
    settings.first_byte_wait_floor_ms = 1000;
    TransferSchedule s(0, 1000, settings, 2, 0);
    ASSERT_TRUE(s.next(0, 0));
    ASSERT_EQ(s.next(1, 1000)->first, 0) << "the late first copy raced";
    const TransferSchedule::Kept kept = s.arrived(0, 10, 1200);
    EXPECT_EQ(kept.end, 10);
    const TransferSchedule::Kept second = s.arrived(1, 10, 1300);
    EXPECT_EQ(second.first, second.end);
    EXPECT_EQ(s.duplicate_bytes(), 10);
    EXPECT_FALSE(s.stalled(6199));
    EXPECT_TRUE(s.stalled(6200));
}

// The one copy of a piece that waits for its first byte is raced, never stopped; each racer
// that is late too makes way for one that waits twice as long.
TEST(LateFirstByte, TheFirstCopyKeepsWaitingAndEachNewTryWaitsTwiceAsLong) {
    Settings settings;
    settings.block_size = 1000;
    settings.first_byte_wait_floor_ms = 1000;
    TransferSchedule s(0, 1000, settings, 3, 0);
    ASSERT_TRUE(s.next(0, 0));
    EXPECT_FALSE(s.next(1, 999)) << "not late yet";
    ASSERT_EQ(s.next(1, 1000)->first, 0);
    EXPECT_FALSE(s.next(2, 1000)) << "one race at a time";
    std::int64_t asked_at = 1000;
    for (const std::int64_t wait : {2000, 4000, 8000}) {
        EXPECT_TRUE(s.take_stops(asked_at + wait - 1).empty());
        EXPECT_EQ(s.take_stops(asked_at + wait), std::vector<int>{1}) << "the racer, not the first";
        asked_at += wait;
        s.stopped(1, asked_at);
        ASSERT_EQ(s.next(1, asked_at)->first, 0);
    }
    // The first copy answers at last (30 s): its bytes are kept and the racer is given up.
    EXPECT_EQ(s.arrived(0, 1000, 30000).end, 1000);
    EXPECT_EQ(s.take_stops(30000), std::vector<int>{1});
    EXPECT_TRUE(s.complete());
}

// A race on a file of 10 blocks: connection 0 crawls at 10 KB/s on the first while 1 fetches
// the next ones at 1 MB/s; once the rates are known (after a quarter of a second) 1 races the
// first block instead of taking a new one, from 16 KiB before what has arrived (3000): from its
// first byte.
TransferSchedule raced_first_block() {
    Settings settings;
    settings.block_size = 100000;
    TransferSchedule s(0, 1000000, settings, 2, 0);
    s.next(0, 0);
    s.next(1, 0);
    for (std::int64_t t = 10; t <= 300; t += 10) {
        s.arrived(0, 100, t);
        s.arrived(1, 10000, t);
        if (t % 100 == 0) {
            s.done(1, t);
            const auto request = s.next(1, t);
            EXPECT_EQ(request->first, t < 300 ? t / 100 * 100000 + 100000 : 0);
        }
    }
    return s;
}

TEST(Race, TheCopyPassedIsStoppedAtOnceInEitherDirection) {
    struct Case {
        const char* name;
        std::int64_t leader_bytes; // what connection 0 brings first, then the racer's 700
        int stopped;               // -1: none yet
        std::int64_t duplicates;   // bytes the racer brought past 3000 that were not new
    };
    for (const Case& c : {
             // The racer passes the leader mid-way: the leader is stopped.
             Case{"racer_overtakes", 100, 0, 100},
             // The leader passes the racer's start (by more than its rate said, and than a burst
             // of 32 KiB) before the racer brings anything new: the racer is stopped.
             Case{"leader_passes_first", 32 * KiB + 1, 1, 700},
             // A burst of the leader up to 32 KiB: the race goes on, and the racer overtakes.
             Case{"leader_bursts", 32 * KiB, -1, 700},
         }) {
        SCOPED_TRACE(c.name);
        TransferSchedule s = raced_first_block();
        ASSERT_TRUE(s.busy(1));
        ASSERT_EQ(s.contiguous(), 3000);
        s.arrived(0, c.leader_bytes, 310);
        const std::vector<int> early = s.take_stops(310);
        if (c.stopped == 1) {
            EXPECT_EQ(early, std::vector<int>{1}) << "at once";
        } else {
            EXPECT_TRUE(early.empty());
        }
        s.arrived(1, 3000 + 50, 320); // the overlap of what had arrived, then 50 more
        s.arrived(1, 650, 330);
        EXPECT_EQ(s.duplicate_bytes(), 3000 + c.duplicates);
        const std::vector<int> stops = s.take_stops(330);
        if (c.stopped >= 0) {
            EXPECT_EQ(stops, std::vector<int>{c.stopped});
        } else {
            EXPECT_TRUE(stops.empty()) << "neither passed yet";
            s.arrived(1, 32 * KiB, 340);
            EXPECT_EQ(s.take_stops(340), std::vector<int>{0});
        }
        EXPECT_LE(static_cast<double>(s.asked_bytes()), 1.1 * 1000000);
    }
}

// Connections opened: the first request on each, and every request after a stop or a failure.
TEST(ConnectionsOpened, CountedExactly) {
    Settings settings;
    settings.block_size = 1000;
    settings.retry_pause_ms = 0;
    TransferSchedule s(0, 10000, settings, 3, 0);
    ASSERT_TRUE(s.next(0, 0));
    ASSERT_TRUE(s.next(1, 0));
    EXPECT_EQ(s.opened(), 2);
    s.arrived(0, 1000, 10);
    s.done(0, 10);
    ASSERT_TRUE(s.next(0, 10));
    EXPECT_EQ(s.opened(), 2) << "a finished request leaves its connection open";
    s.stopped(1, 20);
    ASSERT_TRUE(s.next(1, 20));
    EXPECT_EQ(s.opened(), 3);
    EXPECT_TRUE(s.failed(0, 30));
    ASSERT_TRUE(s.next(0, 30));
    EXPECT_EQ(s.opened(), 4);
    ASSERT_TRUE(s.next(2, 30));
    EXPECT_EQ(s.opened(), 5);
}

// Three blocks of 1 MB: connection 0 crawls at 10 KB/s, 1 and 2 finish theirs at 1 MB/s. With
// the bound on connections opened reached, the slow one is neither stopped nor raced; a failure
// is still asked again, and with nothing in flight a connection still gets a request.
TEST(ConnectionsOpened, PastTheBoundNoStopForSlownessNoRaceAndNoHang) {
    for (const int max_opened : {0, 3}) {
        SCOPED_TRACE(max_opened);
        Settings settings;
        settings.block_size = 1000000;
        settings.max_opened = max_opened;
        settings.retry_pause_ms = 0;
        TransferSchedule s(0, 3000000, settings, 3, 0);
        for (int c = 0; c < 3; ++c) {
            ASSERT_TRUE(s.next(c, 0));
        }
        for (std::int64_t t = 10; t <= 1000; t += 10) {
            s.arrived(0, 100, t);
            s.arrived(1, 10000, t);
            s.arrived(2, 10000, t);
        }
        s.done(1, 1000);
        s.done(2, 1000);
        const bool bound = max_opened > 0;
        EXPECT_EQ(s.take_stops(1000).empty(), bound) << "a stop for slowness";
        EXPECT_EQ(s.next(1, 1000).has_value(), !bound) << "a race";
        if (!bound) {
            continue;
        }
        EXPECT_EQ(s.opened(), 3);
        EXPECT_TRUE(s.failed(0, 1100));
        const auto again = s.next(1, 1100);
        ASSERT_TRUE(again) << "asked again after a failure, past the bound";
        EXPECT_EQ(again->first, 0) << "from 16 KiB before what arrived, within the piece";
        EXPECT_EQ(s.opened(), 3) << "over the connection 1 left open";
        s.stopped(1, 1200);
        EXPECT_TRUE(s.has_work());
        ASSERT_TRUE(s.next(1, 1200)) << "nothing in flight: a request all the same";
        EXPECT_EQ(s.opened(), 4);
    }
}

// The window: the block that ends exactly at the write position + window_bytes is asked; the
// one a byte past it waits.
TEST(Thresholds, TheWindowExactly) {
    Settings settings;
    settings.block_size = 100;
    settings.window_bytes = 300;
    TransferSchedule s(0, 1000, settings, 5, 0);
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(s.next(c, 0)->first, 100 * c);
    }
    EXPECT_FALSE(s.next(3, 0));
    s.arrived(0, 99, 10);
    EXPECT_FALSE(s.next(3, 10)) << "[300, 400) would pass 99 + 300";
    s.arrived(0, 1, 20);
    const auto fits = s.next(3, 20);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->first, 300);
    EXPECT_EQ(fits->end, 400);
    EXPECT_FALSE(s.next(4, 20));
}

// Three blocks of 1 MB on connections 0 to 2 for a second: 1 and 2 at 500 KB/s (the median),
// 0 at the given part of it; connection 3 is idle. A race is below half the median, a stop
// for slowness below a quarter; at equality neither.
TEST(Thresholds, RaceAndReplaceEachJustAboveAndBelow) {
    struct Case {
        std::int64_t leader_per_step; // of 5000 a step for the median
        bool race;
        bool replace;
    };
    for (const Case& c :
         {Case{1249, true, true}, Case{1250, true, false}, Case{1251, true, false},
          Case{2499, true, false}, Case{2500, false, false}, Case{2501, false, false}}) {
        SCOPED_TRACE(c.leader_per_step);
        auto make = [&] {
            Settings settings;
            settings.block_size = 1000000;
            TransferSchedule s(0, 3000000, settings, 4, 0);
            for (int k = 0; k < 3; ++k) {
                s.next(k, 0);
            }
            for (std::int64_t t = 10; t <= 1000; t += 10) {
                s.arrived(0, c.leader_per_step, t);
                s.arrived(1, 5000, t);
                s.arrived(2, 5000, t);
            }
            return s;
        };
        TransferSchedule s = make();
        const auto help = s.next(3, 1000);
        ASSERT_TRUE(help) << "a race or a split";
        EXPECT_EQ(help->end, 1000000) << "the lowest piece";
        // A race asks from 16 KiB before what has arrived; a split from further on.
        EXPECT_EQ(help->first == 100 * c.leader_per_step - 16 * KiB, c.race);
        TransferSchedule t = make();
        EXPECT_EQ(t.take_stops(1000) == std::vector<int>{0}, c.replace);
        EXPECT_TRUE(c.replace || t.take_stops(1000).empty());
    }
}

// Passing failures of one piece in a row end the transfer past max_failures (here 1); 64 KiB
// kept between two failures starts the count again, a byte less does not.
// Connection 0 runs at the others' rate (5000 bytes every 10 ms) for its first 500 ms, then as
// the case says; when is it stopped for slowness, if ever? A trickle (under a sixteenth of the
// median) is seen once the last 150 ms hold nothing but it; one that ends sooner, a pause of
// 300 ms on a good link (nothing, then everything at once), the median's bytes in bursts every
// 100 ms and a drop to a tenth for 400 ms are not.
TEST(Thresholds, ADropMidWayIsReplacedSoonerAPauseNever) {
    struct Case {
        const char* name;
        std::function<std::int64_t(std::int64_t)> after; // bytes per step, by ms since the drop
        std::int64_t stopped_from;                       // -1: never within 2 s
        std::int64_t stopped_by;
    };
    for (const Case& c : {
             Case{"drop_to_a_twentieth", [](std::int64_t) { return 250; }, 640, 650},
             Case{"a_twentieth_for_140_ms", [](std::int64_t ms) { return ms <= 140 ? 250 : 5000; },
                  640, 640},
             Case{"a_twentieth_for_130_ms", [](std::int64_t ms) { return ms <= 130 ? 250 : 5000; },
                  -1, -1},
             // The median is the others' rate from their first byte, 320000 bytes in 630 ms at 640
             // ms: a sixteenth of it is 31.75 KB/s. 317 bytes a step is a trickle just under it;
             // 318 just over it is not, and only the whole second's rule stops it, later.
             Case{"just_under_a_sixteenth", [](std::int64_t) { return 317; }, 640, 640},
             Case{"just_over_a_sixteenth", [](std::int64_t) { return 318; }, 900, 1100},
             Case{"pause_of_300_ms", [](std::int64_t ms) { return ms < 300 ? 0 : 5000; }, -1, -1},
             Case{"a_tenth_for_400_ms", [](std::int64_t ms) { return ms <= 400 ? 500 : 5000; }, -1,
                  -1},
             Case{"the_median_in_bursts", [](std::int64_t ms) { return ms % 100 == 0 ? 50000 : 0; },
                  -1, -1},
         }) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.block_size = 10000000;
        TransferSchedule s(0, 30000000, settings, 3, 0);
        for (int k = 0; k < 3; ++k) {
            s.next(k, 0);
        }
        std::int64_t stopped_at = -1;
        for (std::int64_t t = 10; t <= 2000 && stopped_at < 0; t += 10) {
            s.arrived(0, t <= 500 ? 5000 : c.after(t - 500), t);
            s.arrived(1, 5000, t);
            s.arrived(2, 5000, t);
            if (s.take_stops(t) == std::vector<int>{0}) {
                stopped_at = t;
            }
        }
        if (c.stopped_from < 0) {
            EXPECT_EQ(stopped_at, -1);
        } else {
            EXPECT_GE(stopped_at, c.stopped_from);
            EXPECT_LE(stopped_at, c.stopped_by);
        }
    }
}

TEST(Thresholds, TheFailureCountStartsAgainOnlyAfterProgress) {
    for (const std::int64_t between : {std::int64_t{0}, 64 * KiB - 1, 64 * KiB}) {
        SCOPED_TRACE(between);
        Settings settings;
        settings.block_size = MiB;
        settings.max_failures = 1;
        settings.retry_pause_ms = 0;
        TransferSchedule s(0, MiB, settings, 2, 0);
        ASSERT_TRUE(s.next(0, 0));
        EXPECT_TRUE(s.failed(0, 10));
        ASSERT_TRUE(s.next(1, 10));
        s.arrived(1, between, 20);
        EXPECT_EQ(s.failed(1, 30), between >= 64 * KiB);
    }
}

// The rules below each hold at a threshold; every test shows both sides of it.

// The bound on connections opened, when the settings leave it at 0, is 4 x connections + 16: 28
// for 3 connections. Connection 0 is opened anew (stopped, its piece asked again) until the
// count is the given one; then it crawls at 10 KB/s while 1 and 2 finish theirs at 1 MB/s. One
// below the bound it is stopped for slowness and its piece raced; at the bound neither.
TEST(AtTheThreshold, TheBoundOnConnectionsOpenedIsFourForEachAndSixteen) {
    for (const auto& [opened, below] : {std::pair{27, true}, std::pair{28, false}}) {
        SCOPED_TRACE(opened);
        Settings settings;
        settings.block_size = 1000000;
        TransferSchedule s(0, 3000000, settings, 3, 0);
        ASSERT_EQ(s.next(0, 0)->first, 0);
        while (s.opened() < opened - 2) {
            s.stopped(0, 0);
            ASSERT_EQ(s.next(0, 0)->first, 0);
        }
        ASSERT_TRUE(s.next(1, 0));
        ASSERT_TRUE(s.next(2, 0));
        ASSERT_EQ(s.opened(), opened);
        for (std::int64_t t = 10; t <= 1000; t += 10) {
            s.arrived(0, 100, t);
            s.arrived(1, 10000, t);
            s.arrived(2, 10000, t);
        }
        s.done(1, 1000);
        s.done(2, 1000);
        EXPECT_EQ(s.take_stops(1000) == std::vector<int>{0}, below) << "a stop for slowness";
        const auto race = s.next(1, 1000);
        EXPECT_EQ(race.has_value(), below) << "a race";
        EXPECT_TRUE(!race || race->first == 0);
    }
}

// A trickle is told no sooner than three first-byte latencies after the request's first byte: a
// new connection's first round trips bring little. Every first byte here comes 400 ms after its
// request, so the smoothed latency is 273 ms (from 100: 175, 231, 273) and three of them 819 ms.
// Connections 1 and 2 run at 1 MB/s on their pieces; connection 0 brings 600 KB at once, then 100
// bytes every 10 ms: a trickle, while its rate over the whole request stays far above a quarter
// of the median. It is stopped 819 ms after its first byte, not a millisecond sooner; at an even
// pace it never is.
TEST(AtTheThreshold, ATrickleIsToldNoSoonerThanThreeFirstByteLatencies) {
    struct Case {
        const char* name;
        std::int64_t first; // bytes of connection 0 at its first byte
        std::int64_t then;  // every 10 ms after
        std::int64_t stopped_at;
    };
    for (const Case& c :
         {Case{"trickle", 600000, 100, 400 + 819}, Case{"even", 10000, 10000, -1}}) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.block_size = 10000000;
        TransferSchedule s(0, 30000000, settings, 3, 0);
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(s.next(k, 0));
        }
        std::int64_t stopped_at = -1;
        for (std::int64_t t = 400; t <= 2000 && stopped_at < 0; ++t) {
            if (t % 10 == 0) {
                s.arrived(1, 10000, t);
                s.arrived(2, 10000, t);
                s.arrived(0, t == 400 ? c.first : c.then, t);
            }
            if (s.take_stops(t) == std::vector<int>{0}) {
                stopped_at = t;
            }
        }
        EXPECT_EQ(stopped_at, c.stopped_at);
    }
}

// Connection 0 crawls on the write position's piece and is replaced at 400 ms; connection 3 has
// not asked for anything yet (no proven connection is idle), so the piece goes over a new
// connection, whose first byte comes at 450 ms (brought bytes by 460 ms, half at each). Connection
// 3 then fetches one small block at about 800 KB/s and is idle from 440 ms. Whether at 460 ms it
// takes the piece over from the replacement (which is then stopped) rather than ask for a new
// block.
bool replacement_taken_over(std::int64_t small, std::int64_t brought) {
    Settings settings;
    settings.block_size = 1000000;
    TransferSchedule s(0, 6000000, settings, 4, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(s.next(k, 0));
    }
    for (std::int64_t t = 10; t <= 460; t += 10) {
        if (t <= 400) {
            s.arrived(0, 100, t);
        } else if (t == 450) {
            s.arrived(0, brought / 2, t);
        } else if (t == 460) {
            s.arrived(0, brought - brought / 2, t);
        }
        s.arrived(1, 10000, t);
        s.arrived(2, 10000, t);
        if (t > 400 && t <= 440) {
            s.arrived(3, t < 440 ? 10000 : small - 30000, t);
        }
        if (t == 440) {
            s.done(3, t);
        }
        if (t == 400) {
            EXPECT_EQ(s.take_stops(t), std::vector<int>{0}) << "the crawling one replaced";
            s.stopped(0, t);
            EXPECT_EQ(s.next(0, t)->end, 1000000) << "its piece, over a new connection";
            s.set_block_size(small);
            EXPECT_EQ(s.next(3, t)->end, 3000000 + small);
            s.set_block_size(1000000);
        }
    }
    const auto request = s.next(3, 460);
    EXPECT_TRUE(request);
    const bool taken = request && request->end == 1000000;
    EXPECT_EQ(s.take_stops(460) == std::vector<int>{0}, taken);
    return taken;
}

// Only a connection whose own rate is known (from 32 KiB) takes a piece over; and a replacement
// that has brought 48 KiB is all but proven good and keeps its piece.
TEST(AtTheThreshold, OnlyAConnectionWhoseRateIsKnownTakesOverAReplacementNotProvenYet) {
    const struct {
        std::int64_t small;   // connection 3's block
        std::int64_t brought; // the replacement's bytes by 460 ms
        bool taken_over;
    } cases[] = {
        {32 * KiB - 1, 20000, false},
        {32 * KiB, 20000, true},
        {32 * KiB, 48 * KiB - 1, true},
        {32 * KiB, 48 * KiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.small << " " << c.brought);
        EXPECT_EQ(replacement_taken_over(c.small, c.brought), c.taken_over);
    }
}

// Connection 0 crawls on the write position's piece and is stopped at 400 ms. Connection 3 is
// idle then, after one small block fetched at the start: when it is proven (its rate known, from
// 32 KiB, and not below half the median of 1 MB/s) the piece is left to it, and the connection
// stopped asks for a new block over its new connection; otherwise the connection stopped takes
// its piece on over a new connection, as when nobody is idle (and a known slow connection 3
// takes nothing while others run).
TEST(AtTheThreshold, APieceStoppedForSlownessGoesToAProvenIdleConnection) {
    struct Case {
        std::int64_t bytes; // connection 3's block, all of it within ms
        std::int64_t ms;
        bool to_proven;
    };
    for (const Case& c : {
             Case{32 * KiB - 1, 40, false}, // its rate not known
             Case{32 * KiB, 40, true},      // 819200 B/s
             Case{39999, 80, false},        // 499987.5 B/s: under half the median
             Case{40000, 80, true},         // 500000 B/s: half the median exactly
         }) {
        SCOPED_TRACE(c.bytes);
        Settings settings;
        settings.block_size = 1000000;
        TransferSchedule s(0, 6000000, settings, 4, 0);
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(s.next(k, 0));
        }
        s.set_block_size(c.bytes);
        ASSERT_EQ(s.next(3, 0)->end, 3000000 + c.bytes);
        s.set_block_size(1000000);
        // Connections 1 and 2 at 1 MB/s from their first byte at 0 ms: the median is 1 MB/s.
        s.begun(1, 0);
        s.begun(2, 0);
        const std::int64_t per_step = c.bytes / (c.ms / 10);
        for (std::int64_t t = 10; t <= 400; t += 10) {
            s.arrived(0, 100, t);
            s.arrived(1, 10000, t);
            s.arrived(2, 10000, t);
            if (t < c.ms) {
                s.arrived(3, per_step, t);
            } else if (t == c.ms) {
                s.arrived(3, c.bytes - per_step * (c.ms / 10 - 1), t);
                s.done(3, t);
            }
        }
        ASSERT_EQ(s.take_stops(400), std::vector<int>{0});
        s.stopped(0, 400);
        const auto replaced = s.next(0, 400);
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->end == 1000000, !c.to_proven) << replaced->first;
        const auto idle = s.next(3, 400);
        EXPECT_EQ(idle && idle->end == 1000000, c.to_proven);
    }
}

// The block size chosen for a transfer: the rest shared among the connections, two a connection
// in the window, at most the largest, and never below 64 KiB.
TEST(AtTheThreshold, ChosenBlocksAreNoSmallerThan64KiB) {
    struct Case {
        std::int64_t remaining;
        int connections;
        std::int64_t window;
        std::int64_t block;
    };
    for (const Case& c : {
             Case{0, 4, 32 * MiB, 64 * KiB},
             Case{4 * (64 * KiB - 1), 4, 32 * MiB, 64 * KiB},
             Case{4 * 64 * KiB, 4, 32 * MiB, 64 * KiB},
             Case{4 * 64 * KiB + 4, 4, 32 * MiB, 64 * KiB + 1},
             Case{GiB, 64, 32 * MiB, 256 * KiB},
             // A window too small for two blocks a connection: 64 KiB all the same.
             Case{GiB, 64, 8 * MiB - 128, 64 * KiB},
             Case{GiB, 4, 32 * MiB, MiB},
         }) {
        SCOPED_TRACE(c.remaining);
        EXPECT_EQ(TransferSchedule::chosen_block_size(c.remaining, c.connections, c.window, MiB),
                  c.block);
    }
}

// Four connections take a block each of a file of four such blocks and rest bytes more; from
// from_ms to 1 s, every 10 ms, connection 0 brings bytes0 and the others bytes_other each; at 1 s
// connection 0 has finished its block and asks for the next. Returns the size of that block,
// which must start where the four blocks end.
std::int64_t last_block_after(std::int64_t block, std::int64_t rest, std::int64_t from_ms,
                              std::int64_t bytes0, std::int64_t bytes_other) {
    Settings settings;
    settings.block_size = block;
    TransferSchedule s(0, 4 * block + rest, settings, 4, 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(s.next(k, 0));
    }
    for (std::int64_t t = from_ms; t <= 1000; t += 10) {
        s.arrived(0, bytes0, t);
        for (int k = 1; k < 4; ++k) {
            s.arrived(k, bytes_other, t);
        }
    }
    s.done(0, 1000);
    const auto last = s.next(0, 1000);
    EXPECT_TRUE(last);
    if (!last) {
        return -1;
    }
    EXPECT_EQ(last->first, 4 * block);
    return last->end - last->first;
}

// Near the end of the file a block is what is left shared among the connections, yet no smaller
// than 16 KiB (at 100 KB/s a round trip brings far less, so the floor is 16 KiB itself), and
// never past the end. Four connections at 100 KB/s on blocks of 100000: at 1 s connection 0 has
// finished its block, 1 to 3 have 1000 bytes each left of theirs, and rest bytes were never
// asked for: (rest + 3000) / 4 is shared, rounded up.
TEST(AtTheThreshold, TheLastBlocksAreNoSmallerThan16KiB) {
    struct Case {
        std::int64_t rest;
        std::int64_t block;
    };
    for (const Case& c : {
             Case{10000, 10000},        // the end of the file
             Case{20000, 16 * KiB},     // 5750 shared
             Case{62532, 16 * KiB},     // 16383 shared
             Case{62536, 16 * KiB},     // 16384 shared
             Case{62540, 16 * KiB + 1}, // 16385 shared
             Case{76997, 20000},        // 20000 shared
         }) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(last_block_after(100000, c.rest, 10, 1000, 990), c.block);
    }
}

// On a faster link the last blocks are no smaller than a round trip's worth at the median rate:
// four connections whose first bytes come 100 ms after their requests (the smoothed latency
// stays 100 ms) and then run at 1010100 B/s (909090 bytes over 900 ms; connection 0 finished its
// block of 910000, idle, counts 910000 over its 1000 ms), so the floor is 101010 bytes. rest
// bytes were never asked for and 910 are left of each other block: (rest + 2730) / 4 is shared,
// rounded up. Four round trips (the smallest part of a split) would be 404040.
TEST(AtTheThreshold, TheLastBlocksAreNoSmallerThanARoundTrip) {
    struct Case {
        std::int64_t rest;
        std::int64_t block;
    };
    for (const Case& c : {
             Case{50000, 50000},   // the end of the file
             Case{200000, 101010}, // 50683 shared
             Case{401305, 101010}, // 101009 shared, rounded up
             Case{401310, 101010}, // 101010 shared
             Case{401311, 101011}, // 101011 shared, rounded up
             Case{597270, 150000}, // 150000 shared
         }) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(last_block_after(910000, c.rest, 100, 10000, 9990), c.block);
    }
}

// Near the end of the file a piece nobody fetches is asked again in parts no larger than a last
// block. The links of the test above, a file of four blocks: connection 3 brought 91 x 7780 bytes
// of the last one (and extra bytes more at 100 ms), when its request is stopped at 1 s; left bytes
// of its piece are left (fewer with 3400 a step), 910 of those of connections 1 and 2, so (left +
// 1823) / 4 is shared. Connection 0, idle, asks for a part of that size (a round trip's worth,
// 101010, at least) when another part at least that small is left over, which the next idle
// connection asks for in the same way; else for the whole rest.
TEST(AtTheThreshold, APieceAskedAgainNearTheEndIsAskedInPartsOfALastBlock) {
    struct Case {
        std::int64_t per_step; // of connection 3
        std::int64_t extra;
        std::int64_t left;
        std::int64_t part;      // 0: the whole rest
        std::int64_t next_part; // of the next idle connection; 0: the whole rest
    };
    for (const Case& c : {
             Case{7780, 1, 202019, 0, 0},             // 101010 and 101009 left over
             Case{7780, 0, 202020, 101010, 0},        // 101010 and 101010
             Case{3400, 600, 600000, 150455, 150455}, // 150455 shared, again for the next
         }) {
        SCOPED_TRACE(c.left);
        Settings settings;
        settings.block_size = 910000;
        TransferSchedule s(0, 4 * 910000, settings, 4, 0);
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(s.next(k, 0));
        }
        for (std::int64_t t = 100; t <= 1000; t += 10) {
            s.arrived(0, 10000, t);
            s.arrived(1, 9990, t);
            s.arrived(2, 9990, t);
            s.arrived(3, t == 100 ? c.per_step + c.extra : c.per_step, t);
        }
        s.done(0, 1000);
        s.stopped(3, 1000);
        const std::int64_t filled = 4 * 910000 - c.left;
        const auto part = s.next(0, 1000);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->first, filled - 16 * KiB);
        EXPECT_EQ(part->end, c.part > 0 ? filled + c.part : 4 * 910000);
        const auto rest = s.next(3, 1000);
        EXPECT_EQ(rest.has_value(), c.part > 0);
        if (rest) {
            EXPECT_EQ(rest->first, filled + c.part);
            EXPECT_EQ(rest->end, c.next_part > 0 ? filled + c.part + c.next_part : 4 * 910000);
        }
    }
}

// A connection under a quarter of the median is replaced only when the rest of its request at its
// rate takes more than twice what a new request would: a round trip and the rest at the median.
// Connections 1 and 2 run at 500 KB/s for a second, 0 at a fifth of it with rest bytes of its
// request left at 1 s. The smoothed latency is 47 ms and the median 500000 bytes over 990 ms, so
// rest / (median / 5) > 2 x (0.047 s + rest / median) once rest passes 0.094 x median / 3, that
// is 15824.9 bytes.
TEST(AtTheThreshold, ASlowRestIsReplacedWhenItTakesTwiceANewRequest) {
    for (const auto& [rest, replaced] : {std::pair{8000, false}, std::pair{15824, false},
                                         std::pair{15825, true}, std::pair{100000, true}}) {
        SCOPED_TRACE(rest);
        Settings settings;
        settings.block_size = 100000 + rest;
        TransferSchedule s(0, 100000 + rest + 20000000, settings, 3, 0);
        ASSERT_TRUE(s.next(0, 0));
        s.set_block_size(10000000);
        ASSERT_TRUE(s.next(1, 0));
        ASSERT_TRUE(s.next(2, 0));
        for (std::int64_t t = 10; t <= 1000; t += 10) {
            s.arrived(0, 1000, t);
            s.arrived(1, 5000, t);
            s.arrived(2, 5000, t);
        }
        EXPECT_EQ(s.take_stops(1000) == std::vector<int>{0}, replaced);
    }
}

// Under a speed limit of 1.2 MB/s a connection is judged against a share of it among the
// connections receiving: connection 3 asked and waits for its first byte (not receiving; the
// share is a third, 400 KB/s) or receives (a quarter, 300 KB/s). The others run above the share,
// so a quarter of the share is the line: connection 0 is replaced below it, not at it or above.
TEST(AtTheThreshold, TheShareOfALimitCountsOnlyTheConnectionsReceiving) {
    struct Case {
        std::int64_t per_step; // of connection 0, every 10 ms: 101.01 x that a second
        bool fourth_receives;
        std::int64_t others_per_step;
        bool replaced;
    };
    for (const Case& c : {
             Case{980, false, 5000, true},   // 98990 B/s: under 100000
             Case{990, false, 5000, false},  // 100000 B/s: a quarter of 400000 exactly
             Case{1000, false, 5000, false}, // 101010 B/s
             Case{740, true, 3500, true},    // 74747 B/s: under 75000
             Case{760, true, 3500, false},   // 76767 B/s
         }) {
        SCOPED_TRACE(c.per_step);
        Settings settings;
        settings.block_size = 5000000;
        TransferSchedule s(0, 20000000, settings, 4, 0);
        s.set_rate_limit(1200000);
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(s.next(k, 0));
        }
        for (std::int64_t t = 10; t <= 1000; t += 10) {
            s.arrived(0, c.per_step, t);
            for (int k = 1; k < (c.fourth_receives ? 4 : 3); ++k) {
                s.arrived(k, c.others_per_step, t);
            }
        }
        EXPECT_EQ(s.take_stops(1000) == std::vector<int>{0}, c.replaced);
    }
}

// When every connection receiving is held back at once (this side stalled, or the path), nobody
// is stopped for slowness: a replacement would be held back as well. Three connections at 1 MB/s
// for a second; then, for 150 ms, connection 0 trickles (100 bytes every 10 ms) and the other two
// bring per_step every 10 ms. The median is then 850000 + 15 x per_step bytes a second, and all
// three together bring 15 x (100 + 2 x per_step) over the span: held back while that is under a
// quarter of the median over their 3 x 150 ms, that is while per_step < 3324.5.
TEST(AtTheThreshold, NobodyIsStoppedForSlownessWhenAllAreHeldBackAtOnce) {
    for (const auto& [per_step, stopped] : {std::pair{10000, true}, std::pair{3325, true},
                                            std::pair{3324, false}, std::pair{100, false}}) {
        SCOPED_TRACE(per_step);
        Settings settings;
        settings.block_size = 10000000;
        TransferSchedule s(0, 30000000, settings, 3, 0);
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(s.next(k, 0));
        }
        for (std::int64_t t = 10; t <= 1150; t += 10) {
            s.arrived(0, t <= 1000 ? 10000 : 100, t);
            s.arrived(1, t <= 1000 ? 10000 : per_step, t);
            s.arrived(2, t <= 1000 ? 10000 : per_step, t);
        }
        EXPECT_EQ(s.take_stops(1150) == std::vector<int>{0}, stopped);
    }
}

// A piece that fails again and again is asked again after a pause that grows with its failures in
// a row: one pause after the first, two after the second, three after the third. A request that
// kept 64 KiB before it failed starts the count again: one pause; a byte less does not: four.
TEST(AtTheThreshold, TheRetryPauseGrowsWithTheFailuresInARow) {
    for (const auto& [kept, last_pause] :
         {std::pair{64 * KiB - 1, std::int64_t{400}}, std::pair{64 * KiB, std::int64_t{100}}}) {
        SCOPED_TRACE(kept);
        Settings settings;
        settings.block_size = MiB;
        settings.max_failures = 4;
        settings.retry_pause_ms = 100;
        TransferSchedule s(0, MiB, settings, 2, 0);
        ASSERT_TRUE(s.next(0, 0));
        int on = 0;
        std::int64_t at = 0;
        const auto fail_and_wait = [&](std::int64_t pause) {
            at += 10;
            ASSERT_TRUE(s.failed(on, at));
            on = 1 - on;
            EXPECT_FALSE(s.next(on, at + pause - 1)) << "before a pause of " << pause;
            ASSERT_TRUE(s.next(on, at + pause)) << "after a pause of " << pause;
            at += pause;
        };
        for (const std::int64_t pause : {100, 200, 300}) {
            ASSERT_NO_FATAL_FAILURE(fail_and_wait(pause));
        }
        s.arrived(on, kept, at + 5);
        ASSERT_NO_FATAL_FAILURE(fail_and_wait(last_pause));
    }
}

} // namespace
} // namespace quillmoor::testing
