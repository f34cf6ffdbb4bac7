// How many connections a transfer over several connections ends up using, against range servers
// on 127.0.0.1 that serve every connection or only a few (holding the rest silent, or answering
// 503): the file is whole and byte-exact, the connections given up are not replaced, and each
// change in the number is told.
#include "download/several/multi_transfer.h"
#include "range_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

namespace quillmoor::testing {
namespace {

constexpr std::int64_t MiB = 1024 * 1024;
constexpr int automatic = TransferRequest::auto_connections;

enum class Extra { served, held, refused };

struct CountCase {
    const char* name;
    int asked;         // connections asked for (automatic: found)
    int serves;        // the server serves this many at once; 0: every one
    Extra extra;       // what it does with the others
    std::int64_t size; // of the file
    int settled_least; // the connections in use at the end
    int settled_most;
    // Connections the server held or refused, at most: those past what it serves are given up
    // and not replaced.
    int turned_away_most;
};

TEST(ConnectionCount, EndsAtWhatTheServerServesAndTellsEachStep) {
    const CountCase cases[] = {
        // name, asked, serves, extra, size, settled from .. to, turned away at most
        {"automatic, every connection served at 1 MiB/s: grows", automatic, 0, Extra::served,
         24 * MiB, 16, 64, 0},
        {"automatic, 6 served, the rest held silent", automatic, 6, Extra::held, 16 * MiB, 6, 6, 2},
        {"automatic, 6 served, the rest answered 503", automatic, 6, Extra::refused, 16 * MiB, 6, 6,
         2},
        {"16 asked, 6 served, the rest held silent: not replaced", 16, 6, Extra::held, 12 * MiB, 6,
         6, 10},
        {"16 asked, 6 served, the rest answered 503", 16, 6, Extra::refused, 12 * MiB, 6, 6, 10},
        {"16 asked, every one served: all kept", 16, 0, Extra::served, 8 * MiB, 16, 16, 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        RangeServerOptions options;
        options.bytes_per_second = MiB;
        options.max_connections = c.serves;
        options.hold_over_limit = c.extra == Extra::held;
        options.refuse_with_503 = true;
        options.refuse_keep_alive = c.extra == Extra::refused;
        // The file's last 64 KiB are a pattern, the bytes before zero.
        const std::string tail = pattern_bytes(64 * 1024);
        RangeServer server(tail, c.size, options);
        TempFolder folder;
        std::mutex mutex;
        std::vector<ConnectionStep> steps;
        MultiTransfer transfer;
        ASSERT_TRUE(transfer.init());
        const bool ok = transfer.start({.url = server.url(),
                                        .path = folder.file("out.bin"),
                                        .connections = c.asked,
                                        .connection_log = [&](const ConnectionStep& step) {
                                            const std::lock_guard lock(mutex);
                                            steps.push_back(step);
                                        }});
        ASSERT_TRUE(ok) << cp936_to_utf8(transfer.message());
        const std::string file = read_file(folder.path() / "out.bin");
        ASSERT_EQ(static_cast<std::int64_t>(file.size()), c.size);
        EXPECT_TRUE(file.substr(file.size() - tail.size()) == tail);
        EXPECT_EQ(file.find_first_not_of('\0'), file.size() - tail.size());
        EXPECT_GE(transfer.connections(), c.settled_least);
        EXPECT_LE(transfer.connections(), c.settled_most);
        std::set<int> turned_away;
        for (const RangeRequest& r : server.requests()) {
            if (r.refused) {
                turned_away.insert(r.connection);
            }
        }
        EXPECT_LE(static_cast<int>(turned_away.size()), c.turned_away_most);
        // The steps chain: each starts where the one before ended, and the last ends at the
        // number settled on.
        if (c.asked == automatic) {
            ASSERT_FALSE(steps.empty());
            EXPECT_EQ(steps.front().why, ConnectionStep::Why::start);
        }
        int at = c.asked == automatic ? 0 : c.asked;
        for (const ConnectionStep& step : steps) {
            if (step.why != ConnectionStep::Why::most) {
                EXPECT_EQ(step.from, at);
            }
            at = step.to;
        }
        EXPECT_EQ(at, transfer.connections());
        if (c.extra == Extra::held) {
            const bool told = std::any_of(steps.begin(), steps.end(), [](const auto& s) {
                return s.why == ConnectionStep::Why::held;
            });
            EXPECT_TRUE(told);
        }
    }
}

// A server that answers the first request at once and then is slow, every connection alike (2 s
// before the first byte of each of the next 8 requests, past the wait after which a connection is
// late): no connection brings a byte while the others wait, so none of them is held; all 8 stay
// in use.
TEST(ConnectionCount, NoneIsHeldWhileTheServerServesNobody) {
    RangeServerOptions options;
    options.bytes_per_second = MiB;
    options.fault = [](const RangeRequest& r) {
        RangeFault fault;
        if (r.index >= 1 && r.index <= 8) {
            fault.hold_ms = 2000;
        }
        return fault;
    };
    const std::string tail = pattern_bytes(64 * 1024);
    RangeServer server(tail, 4 * MiB, options);
    TempFolder folder;
    std::vector<ConnectionStep> steps;
    MultiTransfer transfer;
    ASSERT_TRUE(transfer.init());
    ASSERT_TRUE(transfer.start({.url = server.url(),
                                .path = folder.file("out.bin"),
                                .connections = 8,
                                .connection_log = [&](const ConnectionStep& step) {
                                    steps.push_back(step);
                                }}));
    const std::string file = read_file(folder.path() / "out.bin");
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), 4 * MiB);
    EXPECT_TRUE(file.substr(file.size() - tail.size()) == tail);
    EXPECT_EQ(transfer.connections(), 8);
    EXPECT_TRUE(steps.empty());
}

} // namespace
} // namespace quillmoor::testing
