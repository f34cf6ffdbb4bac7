// The transfer over several connections against a range server on 127.0.0.1 whose connections
// are uneven (slow from the start, slowing after some bytes), that allows only a few connections,
// that redirects, or that never answers: every file comes out exact.
#include "download/several/multi_transfer.h"
#include "download_reports.h"
#include "range_server.h"
#include "ranged_answer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>

#include <atomic>
#include <map>
#include <memory>

namespace quillmoor::testing {
namespace {

constexpr std::int64_t block = 64 * 1024;

struct UnevenCase {
    const char* name;
    std::size_t size;
    int connections;
    RangeServerOptions options;
    // Whether some request must have begun inside a block: a piece taken over or split.
    bool taken_over;
};

RangeServerOptions with_rate(std::function<std::int64_t(int, std::int64_t)> rate) {
    RangeServerOptions options;
    options.rate = std::move(rate);
    return options;
}

// At most allowed connections at once; the connection numbered slow (when not -1) at 16 KB/s.
RangeServerOptions limited(int allowed, bool keep_alive, int slow = -1) {
    RangeServerOptions options;
    options.rate = [slow](int c, std::int64_t) {
        return c == slow ? 16000 : 2 * 1024 * 1024;
    };
    options.max_connections = allowed;
    options.refuse_keep_alive = keep_alive;
    options.refuse_with_503 = true;
    return options;
}

std::vector<UnevenCase> uneven_cases() {
    return {
        // Every 4th connection at 16 KB/s from the start: its blocks would take 4 s each.
        {"slow_from_the_start", 3000000, 8,
         with_rate([](int c, std::int64_t) { return c % 4 == 3 ? 16000 : 4000000; }), true},
        // Every 3rd connection drops to 8 KB/s after its first 100 KB.
        {"slowing_after_100_KB", 3000000, 6, with_rate([](int c, std::int64_t sent) {
             return c % 3 == 1 && sent >= 100000 ? 8000 : 4000000;
         }),
         true},
        // An even link: the end of the file is split among idle connections.
        {"even", 3000000, 8, with_rate([](int, std::int64_t) { return 1500000; }), false},
        // Only 3 connections at once: the others get a 503 on a kept-alive connection.
        {"three_allowed_503_kept_alive", 1500000, 8, limited(3, true), false},
        {"three_allowed_reset", 1500000, 8, limited(3, false), false},
        // Three allowed, and one of the three crawls: it is overtaken and its connection closed,
        // and a new one must find room among the three.
        {"three_allowed_one_slow", 1500000, 8, limited(3, true, 1), true},
    };
}

void PrintTo(const UnevenCase& c, std::ostream* out) {
    *out << c.name;
}

using Outcome = MultiOutcome;

Outcome download(const std::string& url, const Text& path, int connections,
                 int no_progress_ms = 60000) {
    return run_multi_transfer(url, path, connections, block, no_progress_ms);
}

class Uneven : public ::testing::TestWithParam<UnevenCase> {};

TEST_P(Uneven, TheFileComesOutExact) {
    const UnevenCase& c = GetParam();
    const std::string content = pattern_bytes(c.size);
    TempFolder folder;
    RangeServer server(content, c.options);
    const Outcome run = download(server.url(), folder.file("out.bin"), c.connections);
    EXPECT_TRUE(run.ok) << run.reports.last_message();
    EXPECT_TRUE(read_file(folder.path() / "out.bin") == content);
    // Blocks begin where the first request ended, every block.
    const std::int64_t blocks_from = server.requests().at(0).last + 1;
    std::int64_t asked = 0;
    // A piece taken on by another request begins inside a block, or at a block's first byte
    // asked for again (less of it had arrived than the 16 KiB a second copy overlaps).
    bool inside_a_block = false;
    std::set<std::int64_t> firsts;
    for (const RangeRequest& r : server.requests()) {
        if (r.first >= 0) {
            asked += r.last - r.first + 1;
            inside_a_block = inside_a_block ||
                             (r.first > blocks_from && (r.first - blocks_from) % block != 0) ||
                             (r.first >= blocks_from && firsts.contains(r.first));
            firsts.insert(r.first);
        }
    }
    if (c.taken_over) {
        EXPECT_TRUE(inside_a_block) << "no slow piece was taken over";
    }
    // A connection refused for the limit is closed, never asked again nor kept open in the pool,
    // where it would go on taking up one of the few places.
    std::map<int, int> refused_requests;
    for (const RangeRequest& r : server.requests()) {
        refused_requests[r.connection] += r.refused ? 1 : 0;
    }
    for (const auto& [connection, refusals] : refused_requests) {
        EXPECT_LE(refusals, 1) << "connection " << connection << " asked again after a refusal";
    }
    // Asked for, not sent: a request stopped early sent less.
    EXPECT_LE(asked, static_cast<std::int64_t>(c.size) * 3 / 2) << "asked for far too much";
}

INSTANTIATE_TEST_SUITE_P(Cases, Uneven, ::testing::ValuesIn(uneven_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// How many requests the server had for path.
int requests_to(const RangeServer& server, const std::string& path) {
    const std::vector<RangeRequest> requests = server.requests();
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(),
                      [&path](const RangeRequest& r) { return r.path == path; }));
}

TEST(Redirects, LaterBlocksAskTheAddressTheFirstRedirectEndedAt) {
    const std::string content = pattern_bytes(1000000);
    TempFolder folder;
    RangeServerOptions options;
    options.redirect = [](const RangeRequest& r) {
        return r.path == "/start" ? std::string("/file.bin?signed=1") : std::string();
    };
    RangeServer server(content, options);
    const Outcome run = download(server.url("/start"), folder.file("out.bin"), 4);
    EXPECT_TRUE(run.ok) << run.reports.last_message();
    EXPECT_TRUE(read_file(folder.path() / "out.bin") == content);
    const int at_start = requests_to(server, "/start");
    EXPECT_EQ(at_start, 1);
    EXPECT_GT(server.requests().size(), 10u);
}

TEST(Redirects, AnAddressThatExpiresSendsTheTransferBackToTheFirstAddressOnce) {
    const std::string content = pattern_bytes(1000000);
    TempFolder folder;
    auto redirects = std::make_shared<std::atomic<int>>(0);
    RangeServerOptions options;
    options.redirect = [redirects](const RangeRequest& r) {
        return r.path == "/start" ? "/file.bin?signed=" + std::to_string(++*redirects)
                                  : std::string();
    };
    // The first signed address expires after the 6th request.
    options.fault = [](const RangeRequest& r) {
        return r.path == "/file.bin?signed=1" && r.index > 6
                   ? RangeFault{RangeFault::Kind::status, 403, "Forbidden"}
                   : RangeFault{};
    };
    RangeServer server(content, options);
    const Outcome run = download(server.url("/start"), folder.file("out.bin"), 4);
    EXPECT_TRUE(run.ok) << run.reports.last_message();
    EXPECT_TRUE(read_file(folder.path() / "out.bin") == content);
    const int at_start = requests_to(server, "/start");
    // Once at the beginning; after the 403s, once for each request then in flight at most.
    EXPECT_GE(at_start, 2);
    EXPECT_LE(at_start, 1 + 4);
}

TEST(Redirects, AForbiddenFirstAddressEndsTheTransferWithItsReason) {
    const std::string content = pattern_bytes(300000);
    TempFolder folder;
    RangeServerOptions options;
    options.redirect = [](const RangeRequest& r) {
        return r.path == "/start" ? std::string("/file.bin?signed=1") : std::string();
    };
    options.fault = [](const RangeRequest& r) {
        return r.index > 3 ? RangeFault{RangeFault::Kind::status, 403, "Forbidden"} : RangeFault{};
    };
    RangeServer server(content, options);
    const Outcome run = download(server.url("/start"), folder.file("out.bin"), 2);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.reports.last_message(), "403 Forbidden");
    const std::string part = read_file(folder.path() / "out.bin");
    EXPECT_TRUE(part == content.substr(0, part.size()));
}

// A server that takes the first request and never answers: the transfer gives up after one
// no-progress limit (1 s here), with one request, not after a retry for each failure allowed.
TEST(NoAnswer, TheFirstRequestGivesUpAfterOneNoProgressLimit) {
    const std::string content = pattern_bytes(300000);
    TempFolder folder;
    RangeServerOptions options;
    options.fault = [](const RangeRequest&) {
        return RangeFault{RangeFault::Kind::silent};
    };
    RangeServer server(content, options);
    const Outcome run = download(server.url(), folder.file("out.bin"), 4, 1000);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.reports.last_message(), "数据下载超时，建议重试。");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(read_file(folder.path() / "out.bin"), "");
}

} // namespace
} // namespace quillmoor::testing
