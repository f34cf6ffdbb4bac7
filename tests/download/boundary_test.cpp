// Downloads at their edges: a file of unstated length over several connections, answers longer
// than asked on one connection, a block that fails exactly as often as allowed (and once more),
// the last values that the connection setting and the MD5 check take, and a file rewritten
// behind the hash that grows with it.
#include "base/md5.h"
#include "download/common/block_checks.h"
#include "download/growing_md5.h"
#include "download/md5_check.h"
#include "download/one/ranged_downloader.h"
#include "download/several/multi_transfer.h"
#include "download_reports.h"
#include "range_server.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace quillmoor::testing {
namespace {

constexpr std::int64_t block = 16 * 1024;
const char* const done = "下载完毕";
const char* const wrong_range = "服务器返回的数据范围不正确！";

using Outcome = MultiOutcome;

Outcome run_multi(const std::string& url, const Text& path, int connections) {
    return run_multi_transfer(url, path, connections, block);
}

Outcome run_single(const std::string& url, const Text& path) {
    Outcome out;
    RangedDownloader downloader;
    EXPECT_TRUE(downloader.init(out.reports.progress_routine(), out.reports.finish_routine()));
    downloader.set_local_file(path);
    downloader.set_source(url);
    downloader.set_block_size(20);
    out.ok = downloader.start();
    return out;
}

} // namespace

// A 416 proves the end only for a request from the bytes the file holds. One for a block ahead
// of them says nothing about the bytes before that block.
TEST(Unsatisfiable, ProvesTheEndOnlyAtTheWritePosition) {
    const struct {
        const char* content_range;
        std::int64_t asked_first, position, known_total;
        bool wrote;
        BlockFault fault;
    } cases[] = {
        {"bytes */*", 4096, 4096, -1, true, BlockFault::none},
        {"", 4096, 4096, -1, true, BlockFault::none},
        {"bytes */4096", 4096, 4096, -1, true, BlockFault::none},
        {"bytes */4096", 4096, 4096, 4096, true, BlockFault::none},
        // ahead of the write position: the bytes between are still missing
        {"bytes */*", 8192, 4096, -1, true, BlockFault::wrong_range},
        {"", 8192, 4096, -1, true, BlockFault::wrong_range},
        {"bytes */4096", 8192, 4096, -1, true, BlockFault::wrong_range},
        {"bytes */8192", 8192, 4096, -1, true, BlockFault::wrong_range},
        // behind it: the resume check's bytes refused
        {"bytes */*", 0, 4096, -1, false, BlockFault::local_file_differs},
        {"bytes */*", 4096, 0, -1, false, BlockFault::length_unknown},
        {"bytes */*", 4096, 4096, 9000, true, BlockFault::file_changed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            check_unsatisfiable(c.content_range, c.asked_first, c.position, c.known_total, c.wrote),
            c.fault)
            << c.content_range << " from " << c.asked_first << " at " << c.position;
    }
}

// A block against the total the transfer knows (the resolver's size bound, or the first stated
// total): an answer ending exactly at it is used, one byte past it is refused, whether it states
// the total or "*"; a stated total one byte either side is another file.
TEST(CheckBlock, TheKnownTotalAtEqualityAndOneBytePast) {
    const std::int64_t total = 1000;
    const struct {
        const char* content_range;
        std::size_t body;
        BlockRange asked;
        BlockFault fault;
    } cases[] = {
        {"bytes 900-999/*", 100, {900, 1019}, BlockFault::none},
        {"bytes 900-999/1000", 100, {900, 1019}, BlockFault::none},
        {"bytes 900-1000/*", 101, {900, 1019}, BlockFault::wrong_range},
        {"bytes 1000-1000/*", 1, {1000, 1019}, BlockFault::wrong_range},
        {"bytes 900-999/1001", 100, {900, 1019}, BlockFault::file_changed},
        {"bytes 800-899/999", 100, {800, 899}, BlockFault::file_changed},
        {"bytes 900-999/999", 100, {900, 1019}, BlockFault::wrong_range}, // past its own total
        // past what was asked, or a body of another length
        {"bytes 900-1000/*", 101, {900, 999}, BlockFault::wrong_range},
        {"bytes 900-999/*", 99, {900, 1019}, BlockFault::wrong_range},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_block(c.content_range, c.body, c.asked, total).fault, c.fault)
            << c.content_range << " asked to " << c.asked.last;
    }
}

// A server that states no total ("bytes FIRST-LAST/*") and ends the file with a 416 or a short
// block; its blocks come slowly and its 416s at once, so a 416 for a block ahead of the write
// position would overtake the blocks before it.
TEST(UnstatedTotal, SeveralConnectionsFetchTheWholeFileAndNoMore) {
    const struct {
        const char* name;
        std::size_t size;
        std::size_t local_before;
        const char* end_range; // the 416's Content-Range; nullptr: no such header
    } cases[] = {
        {"ends_with_a_416_star", 5 * block, 0, "bytes */*"},
        {"ends_with_a_416_without_range", 5 * block, 0, nullptr},
        {"ends_with_a_416_stating_the_length", 5 * block, 0, "bytes */81920"},
        {"ends_with_a_short_block", 5 * block + 100, 0, "bytes */*"},
        {"resume_ends_with_a_416", 5 * block, 2 * block + 10, "bytes */*"},
    };
    for (const auto& c : cases) {
        const std::string content = pattern_bytes(c.size);
        TempFolder folder;
        write_file(folder.path() / "out.bin", content.substr(0, c.local_before));
        RawHttpServer server([&](const RawRequest& r) {
            RawAnswer a = ranged_answer(r, content);
            if (a.status == 416) {
                a.headers.clear();
                if (c.end_range != nullptr) {
                    a.headers = {{"Content-Range", c.end_range}};
                }
                return a;
            }
            const std::string value = a.headers.at(0).second;
            a.headers[0].second = value.substr(0, value.find('/')) + "/*";
            a.delay_ms = 40;
            return a;
        });
        const Outcome run = run_multi(server.url("/f"), folder.file("out.bin"), 4);
        EXPECT_EQ(run.reports.last_message(), done) << c.name;
        EXPECT_TRUE(run.ok) << c.name;
        EXPECT_TRUE(read_file(folder.path() / "out.bin") == content) << c.name;
    }
}

// One connection: an answer that brings more than the range asked for is not the block, and
// nothing of it is written, whether the range it states or only its body is too long.
TEST(LongerThanAsked, OneConnectionWritesNothingOfIt) {
    const std::string content = pattern_bytes(100000);
    // One byte more than asked: in the stated range and the body, or in the body alone.
    const auto longer = [&](const RawRequest& r, bool wide) {
        const auto [first, last] = requested_range(r);
        const std::int64_t stated_last = wide ? last + 1 : last;
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
               "-" + std::to_string(stated_last) +
               "/100000\r\nContent-Length: " + std::to_string(last - first + 2) + "\r\n\r\n" +
               content.substr(std::size_t(first), std::size_t(last - first + 2));
    };
    const struct {
        const char* name;
        std::size_t local_before;
        int bad_request; // the request that gets the long answer
        bool wide;       // the stated range is too wide; else only the body
        std::size_t kept;
    } cases[] = {
        {"first_block_wider", 0, 0, true, 0},
        {"first_block_body_longer", 0, 0, false, 0},
        {"second_block_wider", 0, 1, true, 20480},
        {"second_block_body_longer", 0, 1, false, 20480},
        {"resume_check_wider", 30000, 0, true, 30000},
        {"resume_check_body_longer", 30000, 0, false, 30000},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        write_file(folder.path() / "out.bin", content.substr(0, c.local_before));
        std::atomic<int> index{0};
        RawHttpServer server([&](const RawRequest& r) -> RawHttpServer::Answer {
            if (index++ != c.bad_request) {
                return ranged_answer(r, content);
            }
            return longer(r, c.wide);
        });
        const Outcome run = run_single(server.url("/f"), folder.file("out.bin"));
        EXPECT_FALSE(run.ok) << c.name;
        EXPECT_EQ(run.reports.last_message(), wrong_range) << c.name;
        EXPECT_TRUE(read_file(folder.path() / "out.bin") == content.substr(0, c.kept)) << c.name;
    }
}

// Bytes past an answer's Content-Length on a kept connection belong to no answer: none of them
// reaches the file.
TEST(LongerThanAsked, BytesPastTheContentLengthAreNeverWritten) {
    const std::string content = pattern_bytes(100000);
    std::atomic<int> index{0};
    RawHttpServer server([&](const RawRequest& r) -> RawHttpServer::Answer {
        const RawAnswer a = ranged_answer(r, content);
        std::string out =
            "HTTP/1.1 206 Partial Content\r\nContent-Range: " + a.headers.at(0).second +
            "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
        return index++ == 1 ? out + std::string(100, 'J') : out;
    });
    TempFolder folder;
    const Outcome run = run_single(server.url("/f"), folder.file("out.bin"));
    const std::string after = read_file(folder.path() / "out.bin");
    EXPECT_TRUE(after == content.substr(0, after.size())) << "a byte that is not the file's";
    if (run.ok) {
        EXPECT_EQ(after.size(), content.size());
    }
}

// A block is asked again after each of its first four passing failures; a fifth ends the
// download with what the last failure said, and the file keeps the blocks before it.
TEST(Retries, ABlockMayFailFourTimesButNotFive) {
    const struct {
        const char* name;
        int block_number;
        int failures;
        bool ok;
    } cases[] = {
        {"first_block_four_times", 0, 4, true},
        {"first_block_five_times", 0, 5, false},
        {"later_block_four_times", 3, 4, true},
        {"later_block_five_times", 3, 5, false},
    };
    for (const auto& c : cases) {
        const std::string content = pattern_bytes(8 * block);
        auto failed = std::make_shared<std::atomic<int>>(0);
        RangeServerOptions options;
        options.fault = [&c, failed](const RangeRequest& r) {
            if (r.first != c.block_number * block || *failed >= c.failures) {
                return RangeFault{};
            }
            ++*failed;
            return RangeFault{RangeFault::Kind::status, 500, "Oops"};
        };
        RangeServer server(content, options);
        TempFolder folder;
        const Outcome run = run_multi(server.url(), folder.file("out.bin"), 4);
        EXPECT_EQ(run.ok, c.ok) << c.name;
        EXPECT_EQ(run.reports.last_message(), c.ok ? done : "500 Oops") << c.name;
        int asked = 0;
        for (const RangeRequest& r : server.requests()) {
            asked += r.first == c.block_number * block ? 1 : 0;
        }
        EXPECT_EQ(asked, c.ok ? c.failures + 1 : 5) << c.name;
        const std::string after = read_file(folder.path() / "out.bin");
        if (c.ok) {
            EXPECT_TRUE(after == content) << c.name;
        } else {
            EXPECT_TRUE(after == content.substr(0, after.size())) << c.name;
            EXPECT_LE(after.size(), std::size_t(c.block_number * block)) << c.name;
        }
    }
}

// 64 connections are really used, 65 are brought down to 64.
TEST(ConnectionSetting, SixtyFourIsTheLastCountTaken) {
    for (const int asked : {64, 65}) {
        MultiTransfer transfer;
        ASSERT_TRUE(transfer.init());
        TransferRequest request;
        request.connections = asked;
        request.path = "/nonexistent/out.bin"; // the count is taken even when the file won't open
        transfer.start(request);
        EXPECT_EQ(transfer.connections(), 64) << asked;
    }
}

// An MD5 is checked only when it is exactly 32 hexadecimal digits: one digit fewer or more is
// no MD5, even when its first 32 digits are the file's.
TEST(Md5Check, OnlyExactlyThirtyTwoDigitsAreChecked) {
    TempFolder folder;
    write_file(folder.path() / "a.txt", "abc");
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    using Kind = Md5Check::Kind;
    const struct {
        std::string expected;
        Kind kind;
    } cases[] = {
        {md5, Kind::matched},
        {"900150983CD24FB0D6963F7D28E17F72", Kind::matched},
        {md5.substr(0, 31), Kind::not_checked},
        {md5.substr(1), Kind::not_checked},
        {md5 + "0", Kind::not_checked},
        {"0" + md5, Kind::not_checked},
        {md5 + " ", Kind::not_checked},
        {std::string(32, '0'), Kind::mismatched},
        {std::string(31, '0') + "g", Kind::not_checked},
        {"", Kind::not_checked},
    };
    for (const auto& c : cases) {
        GrowingMd5 hash;
        hash.begin(folder.file("a.txt"));
        const Md5Check check = check_md5(c.expected, hash);
        EXPECT_EQ(check.kind, c.kind) << c.expected;
        EXPECT_EQ(check.actual, c.kind == Kind::not_checked ? "" : md5) << c.expected;
    }
}

// The hash of a growing file gives the MD5 of the file as it is at the end, also when the
// file was cut short and written anew behind it (by another program): then it reads it again.
TEST(GrowingHash, AFileTruncatedAndRewrittenBehindItIsReadAgain) {
    const std::string old_bytes = pattern_bytes(3000);
    const std::string block_bytes(500, 'b');
    const struct {
        const char* name;
        bool append_first; // a block was appended before the file was rewritten
        std::string rewritten;
    } cases[] = {
        {"shorter", false, std::string(2000, 'n')},
        {"shorter_after_an_append", true, std::string(3200, 'n')},
        {"emptied", false, ""},
        {"emptied_after_an_append", true, ""},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const auto path = folder.path() / "grow.bin";
        write_file(path, old_bytes);
        GrowingMd5 hash;
        hash.begin(folder.file("grow.bin"));
        if (c.append_first) {
            std::ofstream(path, std::ios::binary | std::ios::app) << block_bytes;
            hash.appended(3000, reinterpret_cast<const std::uint8_t*>(block_bytes.data()),
                          block_bytes.size());
        }
        Md5 before;
        before.update(old_bytes);
        if (c.append_first) {
            before.update(block_bytes);
        }
        write_file(path, c.rewritten);
        Md5 now;
        now.update(c.rewritten);
        // The check then reports a mismatch against what the file held, never "unreadable".
        const Md5Check check = check_md5(before.hex(), hash);
        EXPECT_EQ(check.kind, Md5Check::Kind::mismatched) << c.name;
        EXPECT_EQ(check.actual, now.hex()) << c.name;
    }
}

} // namespace quillmoor::testing
