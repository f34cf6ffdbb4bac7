// The one transfer interface against servers that misbehave the way real links do: a server
// that goes silent, a piece that always starts late, a disk that refuses a write or has no room;
// and its bounds at their edges. Every end is the file whole or an exact prefix, with the outcome
// in words, and never a hang.
#include "download/download_bounds.h"
#include "download/transfer.h"
#include "download_reports.h"
#include "range_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/mount.h>
#include <sys/resource.h>

namespace quillmoor::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct RunResult {
    bool ok = false;
    TransferOutcome outcome;
    std::string message; // UTF-8
    double seconds = 0;
};

// One start of the one transfer interface from url into path.
RunResult run(const std::string& url, const Text& path, int connections, int no_progress_ms = 60000,
              std::int64_t size_bound = -1) {
    RunResult out;
    Reports reports;
    Transfer transfer;
    transfer.init(reports.progress_routine(), reports.finish_routine());
    transfer.set_connections(connections);
    transfer.set_local_file(path);
    transfer.set_source(url);
    transfer.several().set_no_progress_limit_ms(no_progress_ms);
    transfer.set_size_bound(size_bound);
    const auto t0 = Clock::now();
    out.ok = transfer.start();
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.outcome = transfer.outcome();
    out.message = cp936_to_utf8(out.outcome.message);
    return out;
}

bool is_prefix(const std::string& got, const std::string& of) {
    return got.size() <= of.size() && of.compare(0, got.size(), got) == 0;
}

// After 3 MB every answer and every new request goes silent. Replacing silent connections does
// not restart the no-progress limit: the transfer ends within it and keeps an exact prefix.
void silent_server_ends_within(int no_progress_ms) {
    const std::string content = pattern_bytes(8 * 1024 * 1024);
    for (const int connections : {4, 16}) {
        RangeServerOptions options;
        options.bytes_per_second = 2 * 1024 * 1024;
        options.freeze_after_bytes = 3 * 1024 * 1024;
        RangeServer server(content, options);
        TempFolder folder;
        const RunResult r = run(server.url(), folder.file("f"), connections, no_progress_ms);
        EXPECT_FALSE(r.ok) << connections;
        EXPECT_EQ(r.message, "数据下载超时，建议重试。") << connections;
        EXPECT_LT(r.seconds, no_progress_ms / 1000.0 + 10) << connections;
        const std::string got = read_file(folder.path() / "f");
        EXPECT_TRUE(is_prefix(got, content)) << connections;
        EXPECT_GT(got.size(), 0u) << connections;
        EXPECT_EQ(r.outcome.kept, static_cast<std::int64_t>(got.size())) << connections;
    }
}

TEST(NeverStalls, ASilentServerEndsTheTransferWithinTheNoProgressLimit) {
    silent_server_ends_within(2000); // the limit scaled down
}

TEST(NeverStalls, DISABLED_FullLengthSilentServer) {
    silent_server_ends_within(60000);
}

// Every copy of the piece at the write position answers only after a hold, all other pieces at
// once: the transfer waits for it instead of closing it before its first byte again and again.
void late_piece_costs_its_hold_only(int hold_ms) {
    const std::string content = pattern_bytes(4 * 1024 * 1024);
    const std::int64_t late_byte = 16 * 1024; // the first byte after the first request
    for (const int connections : {4, 16, 64}) {
        RangeServerOptions options;
        options.fault = [=](const RangeRequest& r) {
            RangeFault f;
            if (r.first <= late_byte && r.last >= late_byte) {
                f.hold_ms = hold_ms;
            }
            return f;
        };
        RangeServer server(content, options);
        TempFolder folder;
        const RunResult r = run(server.url(), folder.file("f"), connections);
        EXPECT_TRUE(r.ok) << hold_ms << " ms, " << connections << ": " << r.message;
        EXPECT_TRUE(read_file(folder.path() / "f") == content) << hold_ms << " ms, " << connections;
        EXPECT_LT(r.seconds, hold_ms / 1000.0 + 15) << hold_ms << " ms, " << connections;
    }
}

TEST(NeverStalls, APieceThatAlwaysStartsLateCostsItsHoldOnly) {
    late_piece_costs_its_hold_only(3000);
}

// At full length (ctest -L long): holds of 10 and 30 s, and a server frozen after 3 MB against
// the 60 s no-progress limit.
TEST(NeverStalls, DISABLED_FullLengthLatePieces) {
    late_piece_costs_its_hold_only(10000);
    late_piece_costs_its_hold_only(30000);
}

// A write the system refuses (a file-size limit) ends the transfer with the system's reason and
// the path, over one connection as over several; what was written stays an exact prefix.
TEST(NeverStalls, AWriteTheSystemRefusesIsSaidInWords) {
    const std::string content = pattern_bytes(1024 * 1024);
    const rlim_t limit = 300000;
    for (const int connections : {1, 4}) {
        RangeServer server(content);
        TempFolder folder;
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const RunResult r = run(server.url(), folder.file("f"), connections);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(r.ok) << connections;
        EXPECT_EQ(r.message, "写入本地文件失败！") << connections;
        EXPECT_EQ(r.outcome.write_error, EFBIG) << connections;
        EXPECT_EQ(failure_words(r.outcome, "/x/f"), "cannot write to /x/f: File too large")
            << connections;
        const std::string got = read_file(folder.path() / "f");
        EXPECT_TRUE(is_prefix(got, content)) << connections;
        EXPECT_LE(got.size(), limit) << connections;
    }
}

// A small file system of its own (tmpfs), unmounted with the object; empty path when this
// machine does not let the test mount one.
class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path& at) : at_(at) {
        std::filesystem::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount(at_.c_str());
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// A file of known size that does not fit (with the margin kept free) stops before its first
// byte is written, saying how much is needed and how much is free.
TEST(NeverStalls, AKnownSizeLargerThanTheDiskStopsBeforeWriting) {
    const std::string content = pattern_bytes(1024 * 1024);
    TempFolder folder;
    SmallDisk disk(folder.path() / "small");
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    for (const int connections : {1, 4}) {
        RangeServer server(content);
        const Text path = utf8_to_cp936((folder.path() / "small" / "f").string());
        const RunResult r = run(server.url(), path, connections);
        EXPECT_FALSE(r.ok) << connections;
        EXPECT_EQ(r.message.rfind("磁盘剩余空间不足，已停止下载！还需要 1.00 MB", 0), 0u)
            << connections << ": " << r.message;
        EXPECT_EQ(read_file(folder.path() / "small" / "f").size(), 0u) << connections;
        std::filesystem::remove(folder.path() / "small" / "f");
    }
}

// The resolver's size bounds the file: a file ending exactly at it is whole; one byte more or
// less is another file; over one connection as over several.
TEST(Edges, TheSizeBoundHoldsAtEqualityAndOneByteEitherSide) {
    const std::int64_t bound = 300000;
    const struct {
        std::int64_t remote;
        bool ok;
    } cases[] = {{bound, true}, {bound + 1, false}, {bound - 1, false}};
    for (const int connections : {1, 4}) {
        for (const auto& c : cases) {
            const std::string content = pattern_bytes(static_cast<std::size_t>(c.remote));
            RangeServer server(content);
            TempFolder folder;
            const RunResult r = run(server.url(), folder.file("f"), connections, 60000, bound);
            const std::string got = read_file(folder.path() / "f");
            EXPECT_EQ(r.ok, c.ok) << connections << " " << c.remote << ": " << r.message;
            if (c.ok) {
                EXPECT_TRUE(got == content) << connections;
            } else {
                EXPECT_EQ(r.message, "服务器上的文件已经改变，请重新下载！")
                    << connections << " " << c.remote;
                EXPECT_TRUE(got.empty()) << connections << " " << c.remote;
            }
        }
    }
}

// A new connection that gets no answer after others have answered does not end the transfer:
// its piece is raced once it is late, and asked again when the request times out; the file comes
// out whole. A 302 that carries validators of its own does not
// set the file's version: the answer it leads to does.
TEST(Edges, ATimeOutOnANewConnectionAndValidatorsOnARedirect) {
    const std::string content = pattern_bytes(600000);
    {
        RangeServerOptions options;
        options.fault = [](const RangeRequest& r) {
            return r.index == 2 ? RangeFault{RangeFault::Kind::silent} : RangeFault{};
        };
        RangeServer server(content, options);
        TempFolder folder;
        const RunResult r = run(server.url(), folder.file("f"), 4, 5000);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(read_file(folder.path() / "f") == content);
    }
    for (const int connections : {1, 4}) {
        RangeServerOptions options;
        options.redirect = [](const RangeRequest& r) {
            return r.path == "/start" ? std::string("/file.bin") : std::string();
        };
        options.fault = [](const RangeRequest& r) {
            RangeFault f;
            f.headers = r.path == "/start" ? "ETag: \"redirect-" + std::to_string(r.index) +
                                                 "\"\r\nLast-Modified: Mon, 1 Jan 2024\r\n"
                                           : "ETag: \"file\"\r\n";
            return f;
        };
        RangeServer server(content, options);
        TempFolder folder;
        const RunResult r = run(server.url("/start"), folder.file("f"), connections);
        EXPECT_TRUE(r.ok) << connections << ": " << r.message;
        EXPECT_TRUE(read_file(folder.path() / "f") == content) << connections;
    }
}

} // namespace
} // namespace quillmoor::testing
