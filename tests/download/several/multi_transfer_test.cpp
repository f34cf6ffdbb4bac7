// MultiTransfer against a slow, unreliable range server on 127.0.0.1: every outcome leaves the
// whole file or an exact prefix of it, and a prefix is completed by the next start.
#include "download/several/multi_transfer.h"
#include "download_reports.h"
#include "range_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <unistd.h>

namespace quillmoor::testing {
namespace {

// Fault offsets and the parameterized runs both count in these blocks: block 3 starts at byte 3 ×
// 16384 = 49152, and a 200000-byte file is 12 whole blocks plus 3392 bytes.
constexpr std::int64_t block = 16 * 1024;

using Kind = RangeFault::Kind;

// A fault on the block that starts at block number n (blocks of 16 KB from 0): always, or
// only the first time.
std::function<RangeFault(const RangeRequest&)> on_block(int n, RangeFault fault, bool once) {
    // The flag sits behind a shared_ptr so every copy of the returned std::function shares it.
    // exchange lets exactly one matching request see false, even when requests on several
    // connections match at once.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [=](const RangeRequest& r) {
        // The offset is tested first, so the flag is only spent by a request for block n. With
        // once set, every later request for that block goes unfaulted.
        if (r.first != n * block || (once && done->exchange(true))) {
            return RangeFault{};
        }
        return fault;
    };
}

// A fault on the requests numbered first to last, over all connections, from 0.
std::function<RangeFault(const RangeRequest&)> on_requests(int first, int last, RangeFault fault) {
    return [=](const RangeRequest& r) {
        // Both ends count: on_requests(5, 8, f) faults the four requests numbered 5, 6, 7 and 8,
        // whichever connections carry them.
        return r.index >= first && r.index <= last ? fault : RangeFault{};
    };
}

// One parameterized run: a remote file of size bytes, the first local_before of them already on
// disk, a fault hook, and what the transfer must report.
struct MultiCase {
    const char* name;
    std::size_t size;
    std::size_t local_before;
    int connections;
    std::function<RangeFault(const RangeRequest&)> fault;
    int max_connections; // refused past this many at once; 0 = none
    bool refuse_with_503;
    const char* message;     // UTF-8
    // Only checked when the run fails. 500_always faults block 5, so at most 5 × 16384 = 81920
    // bytes may be on disk, since nothing after a missing block may be written.
    std::int64_t limit = -1; // when the transfer fails: the file holds at most this much
    // The requests after request after_request came over at least later_connections
    // connections (none gave up when it should not).
    int after_request = 0;
    // 0 skips the check. resets_after_good_blocks needs requests numbered past 8 to arrive over at
    // least 2 distinct connections.
    int later_connections = 0;
};

// The one success message: a run must return true exactly when its last report equals this (see
// the run.ok check below).
const char* const done = "下载完毕";

std::vector<MultiCase> cases() {
    return {
        {"fresh", 200000, 0, 4, {}, 0, false, done},
        {"resume", 200000, 70000, 4, {}, 0, false, done},
        {"already_complete", 200000, 200000, 4, {}, 0, false, done},
        {"one_block_file", 1000, 0, 8, {}, 0, false, done},
        {"empty_remote_file", 0, 0, 4, {}, 0, false, done},
        {"reset_once", 200000, 0, 4, on_block(3, {Kind::reset}, true), 0, false, done},
        {"reset_midway_once", 200000, 0, 4, on_block(2, {Kind::reset_midway}, true), 0, false,
         done},
        // Resets after good blocks (by request 5 every connection has brought one) are faults of
        // the link, and a 503 while no other connection is served is no refusal of extra
        // connections: the connections stay in use.
        {"resets_after_good_blocks", 300000, 0, 4, on_requests(5, 8, {Kind::reset_midway}), 0,
         false, done, -1, 8, 2},
        {"503_before_any_block", 300000, 0, 4, on_requests(0, 1, {Kind::status}), 0, false, done,
         -1, 1, 3},
        {"503_once", 200000, 0, 4, on_block(4, {Kind::status}, true), 0, false, done},
        {"500_once", 200000, 0, 4, on_block(4, {Kind::status, 500, "Oops"}, true), 0, false, done},
        {"500_always", 200000, 0, 4, on_block(5, {Kind::status, 500, "Oops"}, false), 0, false,
         "500 Oops", 5 * block},
        {"reset_always", 200000, 0, 4, on_block(5, {Kind::reset}, false), 0, false,
         "无法连接到服务器！", 5 * block},
        {"wrong_range", 200000, 0, 4, on_block(3, {Kind::wrong_range}, true), 0, false,
         "服务器返回的数据范围不正确！", 3 * block},
        {"changed_total", 200000, 0, 4, on_block(3, {Kind::changed_total}, true), 0, false,
         "服务器上的文件已经改变，请重新下载！", 3 * block},
        {"answers_200", 200000, 0, 4, on_block(2, {Kind::whole_file}, true), 0, false,
         "服务器不支持断点续传！", 2 * block},
        {"404_first", 200000, 0, 4, on_block(0, {Kind::status, 404, "Not Here"}, true), 0, false,
         "404 Not Here", 0},
        {"refuses_connections_past_2", 300000, 0, 8, {}, 2, false, done},
        {"503_past_2_connections", 300000, 0, 8, {}, 2, true, done},
    };
}

// gtest prints a failing parameter through this, so it shows the case name instead of the struct's
// bytes.
void PrintTo(const MultiCase& c, std::ostream* out) {
    *out << c.name;
}

struct Outcome {
    bool ok = false;
    Reports reports;
};

// Wraps the report recorder so each progress call also hands the live transfer to on_progress,
// which is how a test can stop a run midway. Both lambdas capture locals by reference and run only
// inside start.
Outcome run_transfer(const std::string& url, const Text& path, int connections,
                     std::int64_t block_size,
                     const std::function<void(MultiTransfer&)>& on_progress = {}) {
    Outcome out;
    MultiTransfer transfer;
    ProgressRoutine record = out.reports.progress_routine();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(transfer.init(
        [&](const Text& p, auto total, std::int32_t speed, std::int32_t percent) {
            record(p, total, speed, percent);
            if (on_progress) {
                on_progress(transfer);
            }
        },
        out.reports.finish_routine()));
    out.ok = transfer.start(
        {.url = url, .path = path, .connections = connections, .block_size = block_size});
    return out;
}

class MultiHttp : public ::testing::TestWithParam<MultiCase> {};

TEST_P(MultiHttp, LeavesTheFileOrAnExactPrefixThatTheNextRunCompletes) {
    const MultiCase& c = GetParam();
    const std::string content = pattern_bytes(c.size);
    TempFolder folder;
    const auto file = folder.path() / "out.bin";
    // Writing a prefix of the content plays a partial earlier run; with local_before 0 the file
    // starts empty.
    write_file(file, content.substr(0, c.local_before));
    std::string before = read_file(file);
    {
        RangeServerOptions options;
        // A slow, slightly delayed server keeps several connections busy at once, so faults land
        // while other blocks are in flight.
        options.bytes_per_second = 512 * 1024;
        options.delay_ms = 5;
        options.max_connections = c.max_connections;
        options.refuse_with_503 = c.refuse_with_503;
        options.fault = c.fault;
        // The server lives only in this scope, so the follow-up run below meets a fresh server
        // with no faults or limits.
        RangeServer server(content, options);
        const Outcome run =
            run_transfer(server.url(), folder.file("out.bin"), c.connections, block);

        // The expected text takes the same CP936 round trip as the transfer's own message before
        // it is compared.
        const std::string expected = cp936_to_utf8(utf8_to_cp936(c.message));
        ASSERT_EQ(run.reports.finish.size(), 1u);
        EXPECT_EQ(run.reports.last_message(), expected);
        EXPECT_EQ(run.ok, expected == done);
        const std::string after = read_file(file);
        // Whatever the outcome, the bytes on disk must equal the remote file's first after.size()
        // bytes.
        EXPECT_TRUE(after == content.substr(0, after.size())) << "not a prefix of the remote file";
        if (run.ok) {
            EXPECT_EQ(after.size(), content.size());
            // An empty remote file finishes at 0 percent, not 100.
            EXPECT_EQ(run.reports.finish[0].percent, c.size > 0 ? 100 : 0);
        } else {
            EXPECT_LE(static_cast<std::int64_t>(after.size()), c.limit)
                << "bytes written after a missing block";
        }
        if (c.max_connections > 0) {
            EXPECT_LE(server.most_at_once(), c.max_connections);
        }
        // The server never sees more simultaneous connections than the transfer asked for, nor
        // more than its own cap.
        EXPECT_LE(server.most_at_once(), c.connections);
        if (c.later_connections > 0) {
            std::set<int> later;
            for (const RangeRequest& r : server.requests()) {
                if (r.index > c.after_request) {
                    later.insert(r.connection);
                }
            }
            EXPECT_GE(static_cast<int>(later.size()), c.later_connections)
                << "connections given up after passing resets";
        }

        // Every request has the one-connection transfer's headers, in its order.
        for (const RangeRequest& r : server.requests()) {
            // Header names are collected in order, each taken from just after a line break up to
            // the next colon, skipping the request line.
            std::vector<std::string> names;
            std::size_t at = r.head.find("\r\n");
            while (at != std::string::npos && at + 2 < r.head.size()) {
                const std::size_t colon = r.head.find(':', at);
                names.push_back(r.head.substr(at + 2, colon - at - 2));
                at = r.head.find("\r\n", at + 2);
            }
            const std::vector<std::string> expected_names = {
                "Host",  "Referer",      "Accept", "User-Agent",
                "Range", "Content-Type", "Pragma", "Cache-Control"};
            EXPECT_EQ(names, expected_names) << r.head;
        }
        // A resume first asks for the last 4 KB the file holds, to check them.
        if (c.local_before > 0 && !server.requests().empty()) {
            // resume holds 70000 bytes, so its first request must start at 70000 − 4096 = 65904; a
            // local file under 4096 bytes starts the check at 0.
            EXPECT_EQ(server.requests()[0].first,
                      static_cast<std::int64_t>(c.local_before) -
                          std::min<std::int64_t>(4096, static_cast<std::int64_t>(c.local_before)));
        }
        before = after;
    }
    // Every failing case except 404_first is run again against a plain server, and that run must
    // turn the prefix into the whole file.
    if (c.message != std::string(done) && std::string(c.name) != "404_first") {
        RangeServer server(content);
        const Outcome again = run_transfer(server.url(), folder.file("out.bin"), c.connections, 0);
        EXPECT_TRUE(again.ok) << again.reports.last_message();
        EXPECT_TRUE(read_file(file) == content);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiHttp, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MultiTransfer, RefusesToAppendToAnotherFile) {
    const std::string content = pattern_bytes(100000);
    TempFolder folder;
    std::string other = content.substr(0, 50000);
    // The check covers bytes 45904 to 49999, so flipping byte 49000 must be caught and the file
    // left as it was.
    other[49000] ^= 1; // one byte within the last 4 KB differs
    write_file(folder.path() / "out.bin", other);
    RangeServer server(content);
    const Outcome run = run_transfer(server.url(), folder.file("out.bin"), 4, 0);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.reports.last_message(), "本地文件与服务器上的文件不一致！");
    EXPECT_TRUE(read_file(folder.path() / "out.bin") == other);
}

TEST(MultiTransfer, ALocalFileLongerThanTheRemoteFileIsAnotherFile) {
    const std::string content = pattern_bytes(100000);
    TempFolder folder;
    // 100004 local bytes against a 100000-byte remote file must be refused, without truncating the
    // local copy.
    write_file(folder.path() / "out.bin", content + "more");
    RangeServer server(content);
    const Outcome run = run_transfer(server.url(), folder.file("out.bin"), 4, 0);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.reports.last_message(), "本地文件与服务器上的文件不一致！");
    EXPECT_TRUE(read_file(folder.path() / "out.bin") == content + "more");
}

TEST(MultiTransfer, StoppedByARoutineKeepsAPrefixAndResumes) {
    const std::string content = pattern_bytes(400000);
    TempFolder folder;
    {
        RangeServerOptions options;
        options.bytes_per_second = 256 * 1024;
        RangeServer server(content, options);
        // Stops at the first progress report; the slow server makes sure this comes before the
        // whole file has arrived.
        const Outcome run = run_transfer(server.url(), folder.file("out.bin"), 4, block,
                                         [](MultiTransfer& t) { t.stop(); });
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.reports.last_message(), "用户中止了下载");
    }
    const std::string part = read_file(folder.path() / "out.bin");
    EXPECT_LT(part.size(), content.size());
    EXPECT_TRUE(part == content.substr(0, part.size()));
    RangeServer server(content);
    EXPECT_TRUE(run_transfer(server.url(), folder.file("out.bin"), 4, block).ok);
    EXPECT_TRUE(read_file(folder.path() / "out.bin") == content);
}

// A file past 2^32 bytes: all but its last 300000 bytes are zero, and the local file is sparse.
TEST(MultiTransfer, OffsetsAndTotalsBeyond4GiB) {
    // 4294967296 + 250000 = 4295217296 bytes, so offsets and totals overflow 32 bits.
    const std::int64_t total = (std::int64_t{1} << 32) + 250000;
    const std::string tail = pattern_bytes(300000);
    TempFolder folder;
    const auto file = folder.path() / "big.bin";
    // The local file ends up as total − 300000 zeros plus 100000 tail bytes, that is total −
    // 200000.
    const std::int64_t held = total - 200000;
    {
        std::ofstream out(file, std::ios::binary);
        out.write(tail.data(), 100000);
    }
    // The zeros before the tail cost no disk: the file is made sparse.
    {
        const std::string start = read_file(file);
        write_file(file, "");
        // truncate extends the emptied file with a hole of zeros, and the saved 100000 tail bytes
        // are then appended after it.
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(total - 300000)), 0);
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out.write(start.data(), static_cast<std::streamsize>(start.size()));
    }
    // The server's file is total bytes long, ending in tail with zeros before it, matching the
    // local prefix.
    RangeServer server(tail, total);
    const Outcome run = run_transfer(server.url(), folder.file("big.bin"), 4, 32 * 1024);
    EXPECT_TRUE(run.ok) << run.reports.last_message();
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    ASSERT_EQ(static_cast<std::int64_t>(in.tellg()), total);
    in.seekg(total - 300000);
    std::string got(300000, '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_TRUE(got == tail);
    // The resume check reads the 4096 bytes before the local end, at 2^32 + 45904.
    EXPECT_EQ(server.requests().at(0).first, held - 4096);
    for (const RangeRequest& r : server.requests()) {
        // Every request, the check included, lies past 2^32, so no offset may have been cut to 32
        // bits.
        EXPECT_GT(r.first, std::int64_t{1} << 32);
    }
}

} // namespace
} // namespace quillmoor::testing
