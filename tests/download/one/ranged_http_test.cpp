// RangedDownloader with the real request object against a server on 127.0.0.1 whose answers
// each case decides.
#include "download/common/local_file.h"
#include "download/one/ranged_downloader.h"
#include "download_reports.h"
#include "net/wait_hook.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

namespace quillmoor::testing {
namespace {

// How the server answers request number index (from 0) for content.
using Behaviour = RawAnswer (*)(const RawRequest&, int index, const std::string& content);

// Answers each request from its Range header through ranged_answer; the cases that end with the
// done message use it unchanged, and the other behaviours start from its answer before editing it.
RawAnswer plain(const RawRequest& r, int, const std::string& c) {
    return ranged_answer(r, c);
}

// Ignores the Range header and sends the whole content in a default answer, which the answers_200
// case expects to finish with status 200, the no-resume message and the 1000 local bytes
// untouched.
RawAnswer whole_file_200(const RawRequest&, int, const std::string& c) {
    RawAnswer a;
    a.body = c;
    return a;
}

// A server that ignores the range and sends more than the request object keeps.
RawAnswer huge_200(const RawRequest&, int, const std::string&) {
    RawAnswer a;
    // 33u << 20 is 33 MiB of 'x'; the case expects the local file to stay at its 1000 bytes, so
    // none of this body may be appended.
    a.body.assign(33u << 20, 'x');
    return a;
}

RawAnswer not_found(const RawRequest&, int, const std::string&) {
    // The reason phrase is expected back verbatim in the message "404 No Such File Here", and the
    // local file keeps its 1000 bytes.
    return {404, "No Such File Here", {}, "gone", 0};
}

// The second answer is changed by edit; the first is a plain range answer.
template <void (*edit)(RawAnswer&)>
RawAnswer second_edited(const RawRequest& r, int index, const std::string& c) {
    RawAnswer a = ranged_answer(r, c);
    // Index 1 is the second request; with 20 KB blocks the first answer already wrote bytes
    // 0-20479, which is why these cases expect local_after 20480 and 2 requests.
    if (index == 1) {
        edit(a);
    }
    return a;
}

// Edits only the first answer, so a rejected first Content-Range leaves nothing written
// (local_after 0) unless the local file already held bytes.
template <void (*edit)(RawAnswer&)>
RawAnswer first_edited(const RawRequest& r, int index, const std::string& c) {
    RawAnswer a = ranged_answer(r, c);
    if (index == 0) {
        edit(a);
    }
    return a;
}

void set_range(RawAnswer& a, std::string value) {
    // Replaces every header ranged_answer set with this single Content-Range.
    a.headers = {{"Content-Range", value}};
}

// Shifts the body by one byte and pads it with 'x' so its length still equals the claimed 20480
// bytes; only the wrong start remains for the downloader to catch.
void start_one_late(RawAnswer& a) {
    // Claims the range starts one byte after the one asked for.
    set_range(a, "bytes 20481-40960/100000");
    a.body.erase(0, 1);
    a.body += 'x';
}
void one_byte_short(RawAnswer& a) {
    // Leaves 20479 body bytes for a Content-Range that still claims 20480.
    a.body.pop_back();
}
void total_changed(RawAnswer& a) {
    // The first answer stated a total of 100000; a different total on a later block is reported as
    // a changed remote file, not as a wrong range.
    set_range(a, "bytes 20480-40959/100001");
}
void last_before_first(RawAnswer& a) {
    set_range(a, "bytes 20479-0/100000");
}
void total_not_above_last(RawAnswer& a) {
    // A total of 20479 cannot hold byte 20479, whose offset requires a total of at least 20480.
    set_range(a, "bytes 0-20479/20479");
}
void overflowing(RawAnswer& a) {
    // The total exceeds the largest std::int64_t (about 9.22e18).
    set_range(a, "bytes 0-20479/99999999999999999999999");
}
void beyond_2gb(RawAnswer& a) {
    // 3000000000 is above 2147483647 and is accepted on the first block; the second answer then
    // states 100000, so the case expects the changed-file message with 20480 bytes written.
    set_range(a, "bytes 0-20479/3000000000");
}
void other_total_416(RawAnswer& a) {
    // With 100000 local bytes the resume check asks from 95904; a 416 stating 99999 means the
    // local file is longer than the remote one.
    a = {416, "Range Not Satisfiable", {{"Content-Range", "bytes */99999"}}, "", 0};
}
void shrunk_416(RawAnswer& a) {
    // The second request starts at 20480, yet the 416 states a total of only 20000, so the file
    // shrank after the first block.
    a = {416, "Range Not Satisfiable", {{"Content-Range", "bytes */20000"}}, "", 0};
}
void no_range(RawAnswer& a) {
    a.headers.clear();
}
void no_range_416(RawAnswer& a) {
    a = {416, "Range Not Satisfiable", {}, "", 0};
}

// Totals written as "*"; past the end a 416 without Content-Range.
RawAnswer unstated_length(const RawRequest& r, int, const std::string& c) {
    RawAnswer a = ranged_answer(r, c);
    if (a.status == 416) {
        a.headers.clear();
    } else {
        std::string value = a.headers[0].second;
        set_range(a, value.substr(0, value.find('/')) + "/*");
    }
    return a;
}

RawAnswer redirected(const RawRequest& r, int, const std::string& c) {
    // Every request for /file is redirected, so each of the 3 blocks of 50000 bytes costs two
    // requests: 6 in all, over one connection.
    if (r.target == "/file") {
        return {302, "Found", {{"Location", "/elsewhere/file"}}, "", 0};
    }
    return ranged_answer(r, c);
}

// The case expects the cannot-connect message, finish status 0, one request and nothing written.
RawAnswer redirected_to_file_scheme(const RawRequest&, int, const std::string&) {
    return {302, "Found", {{"Location", "file:///etc/passwd"}}, "", 0};
}

struct HttpCase {
    const char* name;
    std::size_t remote_size;
    std::size_t local_before; // the local file holds this much of the remote file at start
    // Kilobytes per block as uint8_t, so at most 255; 0 is expected to mean 4 KB.
    std::uint8_t block_kb;
    Behaviour serve;
    const char* message;     // UTF-8
    std::size_t local_after; // the local file holds this much of the remote file at the end
    int requests;
    int finish_status;
};

const char* const done = "下载完毕";
const char* const wrong = "服务器返回的数据范围不正确！";

// Example, resume: 30000 local bytes and 20480-byte blocks give requests 25904-50479, 50480-70959,
// 70960-91439 and 91440-111919, hence 4; fresh needs ceil(100000 / 20480) = 5, and
// last_block_full, at exactly 4 x 20480, needs no fifth request.
const HttpCase cases[] = {
    {"fresh", 100000, 0, 20, plain, done, 100000, 5, 206},
    {"resume", 100000, 30000, 20, plain, done, 100000, 4, 206},
    {"already_complete", 100000, 100000, 20, plain, done, 100000, 1, 206},
    {"last_block_full", 81920, 0, 20, plain, done, 81920, 4, 206},
    {"blocks_of_255_kb", 600000, 0, 255, plain, done, 600000, 3, 206},
    {"block_size_0_is_4_kb", 20000, 0, 0, plain, done, 20000, 5, 206},
    {"empty_remote_file", 0, 0, 20, plain, done, 0, 1, 416},
    {"answers_200", 100000, 1000, 20, whole_file_200, "服务器不支持断点续传！", 1000, 1, 200},
    {"answers_200_with_a_huge_body", 100000, 1000, 20, huge_200, "服务器不支持断点续传！", 1000, 1,
     200},
    {"answers_404", 100000, 1000, 20, not_found, "404 No Such File Here", 1000, 1, 404},
    {"range_starts_late", 100000, 0, 20, second_edited<start_one_late>, wrong, 20480, 2, 206},
    {"body_shorter_than_range", 100000, 0, 20, second_edited<one_byte_short>, wrong, 20480, 2, 206},
    {"total_changes", 100000, 0, 20, second_edited<total_changed>,
     "服务器上的文件已经改变，请重新下载！", 20480, 2, 206},
    {"last_before_first", 100000, 0, 20, first_edited<last_before_first>, wrong, 0, 1, 206},
    {"total_not_above_last", 100000, 0, 20, first_edited<total_not_above_last>, wrong, 0, 1, 206},
    {"overflowing_total", 100000, 0, 20, first_edited<overflowing>, wrong, 0, 1, 206},
    {"total_beyond_2gb_then_another", 100000, 0, 20, first_edited<beyond_2gb>,
     "服务器上的文件已经改变，请重新下载！", 20480, 2, 206},
    {"local_file_longer_than_the_remote_file", 100000, 100000, 20, first_edited<other_total_416>,
     "本地文件与服务器上的文件不一致！", 100000, 1, 416},
    {"file_shrinks_during_the_transfer", 100000, 0, 20, second_edited<shrunk_416>,
     "服务器上的文件已经改变，请重新下载！", 20480, 2, 416},
    {"416_without_total_to_the_resume_check", 100000, 100000, 20, first_edited<no_range_416>,
     "本地文件与服务器上的文件不一致！", 100000, 1, 416},
    {"206_without_range", 100000, 0, 20, first_edited<no_range>, "文件长度未知！", 0, 1, 206},
    {"206_without_range_mid_file", 100000, 0, 20, second_edited<no_range>, "文件长度未知！", 20480,
     2, 206},
    {"unstated_length_short_end", 50000, 0, 20, unstated_length, done, 50000, 3, 206},
    {"unstated_length_416_end", 40960, 0, 20, unstated_length, done, 40960, 3, 416},
    {"redirect", 50000, 0, 20, redirected, done, 50000, 6, 206},
    {"redirect_to_file_scheme", 50000, 0, 20, redirected_to_file_scheme, "无法连接到服务器！", 0, 1,
     0},
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const HttpCase& c, std::ostream* out) {
    *out << c.name;
}

class RangedHttp : public ::testing::TestWithParam<HttpCase> {};

TEST_P(RangedHttp, TransfersAsTheServerAllows) {
    const HttpCase& c = GetParam();
    const std::string content = pattern_bytes(c.remote_size);
    int index = 0;
    // index is captured by reference and incremented on each request, so each behaviour sees the
    // request number counted from 0.
    RawHttpServer server([&](const RawRequest& r) { return c.serve(r, index++, content); });
    TempFolder folder;
    write_file(folder.path() / "out.bin", content.substr(0, c.local_before));

    Reports reports;
    RangedDownloader downloader;
    ASSERT_TRUE(downloader.init(reports.progress_routine(), reports.finish_routine()));
    downloader.set_local_file(folder.file("out.bin"));
    downloader.set_source(server.url("/file"));
    downloader.set_block_size(c.block_kb);
    const bool ok = downloader.start();

    // The round trip through code page 936 yields the same text a cp936 message has after
    // conversion back, which is the form last_message is compared in.
    const std::string expected = cp936_to_utf8(utf8_to_cp936(c.message));
    ASSERT_EQ(reports.finish.size(), 1u);
    EXPECT_EQ(reports.last_message(), expected);
    // start must return true exactly when the done message was reported.
    EXPECT_EQ(ok, expected == done);
    EXPECT_EQ(reports.finish[0].status, c.finish_status);
    EXPECT_EQ(reports.finish[0].url, server.url("/file"));
    // Comparing with == keeps a failure from printing up to 100000 bytes of both strings.
    EXPECT_TRUE(read_file(folder.path() / "out.bin") == content.substr(0, c.local_after))
        << "the local file is not the first " << c.local_after << " bytes of the remote file";
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(server.connections(), 1) << "every block goes over the same connection";

    // Each block asks for the bytes right after those the file holds; the first one of a
    // resumed transfer also for up to 4 KB before them, to compare with the file's end.
    const std::int64_t block = (c.block_kb == 0 ? 4 : c.block_kb) * 1024;
    const auto before = static_cast<std::int64_t>(c.local_before);
    // Example: 30000 local bytes give a first request of 25904-50479; with an empty local file min
    // leaves 0.
    std::int64_t expected_start = before - std::min<std::int64_t>(before, 4096);
    std::int64_t expected_last = before + block - 1;
    for (const RawRequest& r : server.requests()) {
        // Redirect requests to /file are left out of the range chain; only the requests that
        // receive data are checked.
        if (c.serve == redirected && r.target == "/file") {
            continue;
        }
        const auto [first, last] = requested_range(r);
        EXPECT_EQ(first, expected_start);
        EXPECT_EQ(last, expected_last);
        // The next request starts after the previous last byte, clamped to remote_size when that
        // last byte lies past the end.
        expected_start = std::min<std::int64_t>(last + 1, c.remote_size);
        expected_last = expected_start + block - 1;
    }
    // Only a successful transfer of a non-empty file must report 100 percent and the true total.
    if (ok && c.remote_size > 0) {
        ASSERT_FALSE(reports.progress.empty());
        EXPECT_EQ(reports.progress.back().percent, 100);
        EXPECT_EQ(reports.finish[0].percent, 100);
        EXPECT_EQ(reports.progress.back().total, static_cast<std::int64_t>(c.remote_size));
    }
    EXPECT_FALSE(downloader.downloading());
}

INSTANTIATE_TEST_SUITE_P(Cases, RangedHttp, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmoor::testing

namespace quillmoor::testing {
namespace {

// One downloader with recorded reports against a plain ranged server of content.
class RealServer : public ::testing::Test {
protected:
    // 100000 bytes in 20 KB blocks take 5 requests, as the header test asserts.
    std::string content = pattern_bytes(100000);
    // serve is declared before server, so it is built first, and tests may replace it before start
    // because server calls it through this.
    std::function<RawAnswer(const RawRequest&)> serve = [this](const RawRequest& r) {
        return ranged_answer(r, content);
    };
    RawHttpServer server{[this](const RawRequest& r) {
        return serve(r);
    }};
    TempFolder folder;
    Reports reports;
    RangedDownloader downloader;

    // A custom progress routine replaces the recorded one, but finish reports are always recorded.
    void init(const Text& local, ProgressRoutine progress = {}) {
        ASSERT_TRUE(downloader.init(progress ? progress : reports.progress_routine(),
                                    reports.finish_routine()));
        downloader.set_local_file(local);
        downloader.set_source(server.url("/file"));
        downloader.set_block_size(20);
    }
};

TEST_F(RealServer, SendsTheSevenHeadersInOrderAndNothingElseButHost) {
    init(folder.file("out.bin"));
    EXPECT_TRUE(downloader.start());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
        {"Referer", ""},
        {"Accept", "*/*"},
        {"User-Agent", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"},
        {"Range", "bytes=0-20479"},
        {"Content-Type", "application/octet-stream"},
        {"Pragma", "no-cache"},
        {"Cache-Control", "no-cache"},
    };
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers, expected);
    // Later blocks continue right after the previous last byte.
    EXPECT_EQ(requests[1].header("Range"), "bytes=20480-40959");
}

TEST_F(RealServer, SendsTheRefererWhenGivenAndEscapesUnsafeUrlBytes) {
    init(folder.file("out.bin"));
    // A space and the code page 936 bytes of 中 in the path.
    downloader.set_source(server.url("/a b\xD6\xD0.bin"), "http://127.0.0.1/from");
    EXPECT_TRUE(downloader.start());
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The space becomes %20 and each non-ASCII byte is escaped as %XX.
    EXPECT_EQ(requests[0].target, "/a%20b%D6%D0.bin");
    EXPECT_EQ(requests[0].header("Referer"), "http://127.0.0.1/from");
}

TEST_F(RealServer, SpeaksOnlyHttpAndHttps) {
    init(folder.file("out.bin"));
    downloader.set_source("ftp://127.0.0.1:" + std::to_string(server.port()) + "/file");
    EXPECT_FALSE(downloader.start());
    EXPECT_EQ(reports.last_message(), "无法连接到服务器！");
    EXPECT_EQ(reports.finish[0].status, 0);
    // The ftp scheme is refused before any connection is opened.
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(RealServer, NoBlockIsAppendedAfterTheFileWasRemoved) {
    const auto path = folder.path() / "out.bin";
    // The first progress report deletes the file; the expectations show the second block is
    // fetched but not written, and the file is not created again.
    init(folder.file("out.bin"), [&](const Text&, std::int32_t, std::int32_t, std::int32_t) {
        std::filesystem::remove(path);
    });
    EXPECT_FALSE(downloader.start());
    EXPECT_EQ(reports.last_message(), "写入本地文件失败！");
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RealServer, AFileThatIsOpenForAnotherDownloadCannotBeOpened) {
    init(folder.file("out.bin"));
    LocalFile other;
    // other keeps the file open for append, so start fails before sending any request.
    ASSERT_TRUE(other.open_for_append(folder.file("out.bin")));
    EXPECT_FALSE(downloader.start());
    EXPECT_EQ(reports.last_message(), "本地文件无法打开");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RealServer, StopFromTheWaitHookEndsTheTransferAndTheNextStartResumes) {
    // The third block is slow to come; the wait hook stops the transfer meanwhile.
    serve = [this](const RawRequest& r) {
        RawAnswer a = ranged_answer(r, content);
        // Delays only the third block of the first start; its answer is held back while the wait
        // hook runs.
        if (requested_range(r).first == 40960 && server.requests().size() == 3) {
            a.delay_ms = 10000;
        }
        return a;
    };
    init(folder.file("out.bin"));
    int hook_calls = 0;
    // Restores the previous wait hook when the test leaves, even after a failed assertion.
    struct HookGuard {
        WaitHook previous;
        ~HookGuard() { set_wait_hook(previous); }
    } guard{set_wait_hook([&] {
        // Stops on the second hook call after two progress reports, during the wait for the third
        // block, leaving 40960 bytes.
        if (reports.progress.size() == 2 && ++hook_calls == 2) {
            downloader.stop();
        }
    })};
    EXPECT_FALSE(downloader.start());
    EXPECT_EQ(reports.last_message(), "用户中止了下载");
    EXPECT_EQ(read_file(folder.path() / "out.bin"), content.substr(0, 40960));

    // The same downloader starts again and resumes from the 40960 bytes on disk.
    EXPECT_TRUE(downloader.start());
    EXPECT_EQ(reports.last_message(), "下载完毕");
    EXPECT_TRUE(read_file(folder.path() / "out.bin") == content);
}

} // namespace
} // namespace quillmoor::testing
