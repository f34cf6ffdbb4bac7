// The one transfer interface against servers that misbehave the way real links do: a server
// that goes silent, a piece that always starts late, a disk that refuses a write or has no room;
// and its bounds at their edges. Every end is the file whole or an exact prefix, with the outcome
// in words, and never a hang.
#include "cli/transfer_words.h"
#include "download/common/download_bounds.h"
#include "download/transfer.h"
#include "download_reports.h"
#include "range_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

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
    const auto t0 = Clock::now();
    out.ok = transfer.start({.url = url,
                             .path = path,
                             .connections = connections,
                             .size_bound = size_bound,
                             .no_progress_limit_ms = no_progress_ms});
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
        EXPECT_EQ(r.outcome.failure.kind, TransferFailure::Kind::write) << connections;
        EXPECT_EQ(r.outcome.failure.error_number, EFBIG) << connections;
        EXPECT_EQ(cli::failure_words(r.outcome, "/x/f"), "cannot write to /x/f: File too large")
            << connections;
        const std::string got = read_file(folder.path() / "f");
        EXPECT_TRUE(is_prefix(got, content)) << connections;
        EXPECT_LE(got.size(), limit) << connections;
    }
}

// A small file system of its own (tmpfs of size bytes), unmounted with the object on every
// path out of a test; mounted() is false, and why() says why, when this machine does not let the
// test mount one (only root may).
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& at, std::int64_t size) : at_(at) {
        if (::geteuid() != 0) {
            why_ = "mounting a tmpfs needs root; run this test as root to check the free-space "
                   "rule on a small file system";
            return;
        }
        std::filesystem::create_directories(at_);
        const std::string options = "size=" + std::to_string(size);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) {
            why_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_ && ::umount(at_.c_str()) != 0) {
            ::umount2(at_.c_str(), MNT_DETACH); // still busy: detached, freed once unused
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
};

// Takes bytes of the file system at path with a file of its own (allocated, not sparse).
void fill(const std::filesystem::path& path, std::int64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const int failed = ::posix_fallocate(fd, 0, bytes);
    ::close(fd);
    ASSERT_EQ(failed, 0) << std::strerror(failed);
}

// A file of known size is refused before its first byte only when its rest does not fit in the
// space left to the user with the margin to spare: on a 100 MB file system a 3 MB file goes on (as
// cp would copy it); with the free space cut down, a file of exactly the free space less the
// margin goes on, and one byte more stops with nothing written, saying what is needed and what is
// free.
TEST(NeverStalls, AKnownSizeIsRefusedOnlyWhenItsRestDoesNotFit) {
    constexpr std::int64_t mib = 1024 * 1024;
    TempFolder folder;
    const std::filesystem::path small = folder.path() / "small";
    SmallDisk disk(small, 100 * mib);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why();
    }
    const Text target = utf8_to_cp936((small / "f").string());
    ASSERT_EQ(free_space_at(utf8_to_cp936(small.string())), 100 * mib);
    struct Case {
        const char* name;
        std::int64_t left_free; // the free space the filler leaves; -1: no filler
        std::int64_t over;      // the file's size less (free space - margin); -1: 3 MB
    };
    const Case cases[] = {
        {"3 MB with 100 MB free", -1, -1},
        {"the rest and the margin exactly", free_space_margin + mib, 0},
        {"one byte more", free_space_margin + mib, 1},
    };
    for (const Case& c : cases) {
        if (c.left_free >= 0) {
            fill(small / "filler", 100 * mib - c.left_free);
        }
        const std::int64_t free_bytes = free_space_at(utf8_to_cp936(small.string()));
        const std::int64_t size = c.over < 0 ? 3 * mib : free_bytes - free_space_margin + c.over;
        const std::string content = pattern_bytes(static_cast<std::size_t>(size));
        for (const int connections : {1, 4, 16, 64}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(connections) + " connections");
            RangeServer server(content);
            const RunResult r = run(server.url(), target, connections);
            const std::string got = read_file(small / "f");
            if (c.over <= 0) {
                EXPECT_TRUE(r.ok) << r.message;
                EXPECT_TRUE(got == content);
            } else {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.message, "磁盘剩余空间不足，已停止下载！还需要 " +
                                         size_for_people(size) + "，另需留出 4.00 MB，可用 " +
                                         size_for_people(free_bytes) + "。");
                EXPECT_EQ(got.size(), 0u);
            }
            std::filesystem::remove(small / "f");
        }
        std::filesystem::remove(small / "filler");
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
    // Each answer head sets the answer's validators anew: those of a 302 never stand for the
    // answer it leads to. A 302 whose ETag changes at every request would otherwise make the
    // file's answers differ from its first one (one connection stops as changed; several ask for
    // a same-bytes probe and say so in the note).
    const struct {
        const char* name;
        bool file_etag; // whether the 206 sends an ETag of its own
        bool redirect_date;
    } cases[] = {
        {"the 206's own ETag after a 302 with an ETag and a date", true, true},
        {"a 206 without validators after a 302 with an ETag", false, false},
    };
    for (const auto& c : cases) {
        for (const int connections : {1, 4, 16, 64}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(connections) + " connections");
            RangeServerOptions options;
            options.redirect = [](const RangeRequest& r) {
                return r.path == "/start" ? std::string("/file.bin") : std::string();
            };
            options.fault = [&c](const RangeRequest& r) {
                RangeFault f;
                if (r.path == "/start") {
                    f.headers = "ETag: \"redirect-" + std::to_string(r.index) + "\"\r\n";
                    if (c.redirect_date) {
                        f.headers += "Last-Modified: Mon, 1 Jan 2024 00:00:00 GMT\r\n";
                    }
                } else if (c.file_etag) {
                    f.headers = "ETag: \"file\"\r\n";
                }
                return f;
            };
            RangeServer server(content, options);
            TempFolder folder;
            const RunResult r = run(server.url("/start"), folder.file("f"), connections);
            EXPECT_TRUE(r.ok) << r.message;
            EXPECT_TRUE(read_file(folder.path() / "f") == content);
            EXPECT_EQ(cli::note_words(r.outcome.note), "") << "validators taken as differing";
        }
    }
}

} // namespace
} // namespace quillmoor::testing
