// How long a transfer's loop waits while a speed limit holds some of its connections: never
// less than the limit's hold, and a few milliseconds at most beyond it, less while only a few of
// many connections wait.
#include "download/several/limit_turns.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillmoor::testing {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(LimitTurns, HeldWaitIsTheHoldOrAFewMillisecondsForTheWaitingShare) {
    struct Case {
        const char* name;
        SteadyClock::duration hold;
        int held;
        int n;
        SteadyClock::duration wait;
    };
    const Case cases[] = {
        {"free limit, every connection held", milliseconds(0), 4, 4, milliseconds(4)},
        {"free limit, one of four held", milliseconds(0), 1, 4, milliseconds(4)},
        {"free limit, one of a hundred held", milliseconds(0), 1, 100, milliseconds(2)},
        {"free limit, one of a thousand held", milliseconds(0), 1, 1000, milliseconds(0)},
        {"short hold, few held", microseconds(500), 1, 1000, microseconds(500)},
        {"hold beyond the least wait", milliseconds(30), 4, 4, milliseconds(30)},
        {"hold beyond the share's time", milliseconds(3), 1, 100, milliseconds(3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LimitTurns::held_wait(c.hold, c.held, c.n), c.wait) << c.name;
    }
}

} // namespace
} // namespace quillmoor::testing
