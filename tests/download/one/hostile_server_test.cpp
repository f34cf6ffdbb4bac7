// The transfer against a server that misbehaves on purpose and against local targets that are
// not plain files: success only for a complete file, never a byte that is not the remote
// file's, never a hang.
#include "download/one/ranged_downloader.h"
#include "download/one/request_object.h"
#include "download_reports.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillmoor::testing {
namespace {

namespace fs = std::filesystem;

// How the server answers request number index (from 0) for content.
using Serve = RawAnswer (*)(const RawRequest&, int index, const std::string& content);
// What the local file holds at start, made from the remote content.
using LocalBytes = std::string (*)(const std::string& content);

RawAnswer refused(int status, std::string reason, std::string content_range = {}) {
    RawAnswer a{status, std::move(reason), {}, "", 0};
    if (!content_range.empty()) {
        a.headers = {{"Content-Range", content_range}};
    }
    return a;
}

RawAnswer plain(const RawRequest& r, int, const std::string& c) {
    return ranged_answer(r, c);
}

// A first block that states the whole length, then a 416 of the given form.
template <int form> RawAnswer then_416(const RawRequest& r, int index, const std::string& c) {
    if (index == 0) {
        return ranged_answer(r, c);
    }
    static const char* const ranges[] = {"", "bytes */*", "bytes */20480"};
    return refused(416, "Range Not Satisfiable", ranges[form]);
}

template <int form> RawAnswer first_416(const RawRequest&, int, const std::string&) {
    static const char* const ranges[] = {"", "bytes */*", "bytes */40000", "bytes */50000"};
    return refused(416, "Range Not Satisfiable", ranges[form]);
}

RawAnswer error_saying_done_936(const RawRequest&, int, const std::string&) {
    return refused(500, utf8_to_cp936("下载完毕"));
}
RawAnswer error_saying_done_utf8(const RawRequest&, int, const std::string&) {
    return refused(503, "下载完毕");
}
RawAnswer then_error_saying_done(const RawRequest& r, int index, const std::string& c) {
    return index == 0 ? ranged_answer(r, c) : error_saying_done_936(r, index, c);
}
RawAnswer control_bytes_reason(const RawRequest&, int, const std::string&) {
    return refused(502, "Bad\x1b[2J\x07Gate\x7fway");
}

// States no total ("bytes FIRST-LAST/*").
RawAnswer unstated_total(const RawRequest& r, int, const std::string& c) {
    RawAnswer a = ranged_answer(r, c);
    if (a.status == 206) {
        const std::string value = a.headers[0].second;
        a.headers[0].second = value.substr(0, value.find('/')) + "/*";
    }
    return a;
}

// States the total 30000 in its first answer, then "*" for totals while it sends bytes past it.
RawAnswer past_the_total_without_a_total(const RawRequest& r, int index, const std::string& c) {
    return index == 0 ? ranged_answer(r, c.substr(0, 30000)) : unstated_total(r, index, c);
}

RawAnswer long_reason(const RawRequest&, int, const std::string&) {
    return refused(400, std::string(10000, 'x'));
}
const std::string long_reason_shown = "400 " + std::string(256, 'x');

// Leaves out the bytes asked for again: starts at the local file's end instead.
RawAnswer skips_the_repeated_bytes(const RawRequest& r, int, const std::string& c) {
    RawRequest moved = r;
    const auto [first, last] = requested_range(r);
    for (auto& [name, value] : moved.headers) {
        if (name == "Range") {
            value = "bytes=" + std::to_string(first + 4096) + "-" + std::to_string(last);
        }
    }
    return ranged_answer(moved, c);
}

std::string nothing(const std::string&) {
    return {};
}
std::string whole(const std::string& c) {
    return c;
}
std::string prefix_30000(const std::string& c) {
    return c.substr(0, 30000);
}
std::string prefix_1000(const std::string& c) {
    return c.substr(0, 1000);
}
std::string prefix_with_last_byte_changed(const std::string& c) {
    std::string s = c.substr(0, 30000);
    s.back() = static_cast<char>(s.back() ^ 1);
    return s;
}
std::string foreign_file(const std::string&) {
    return std::string(30000, '#'); // another file of the same name, like a ".profile"
}
std::string foreign_file_of_same_length(const std::string& c) {
    return std::string(c.rbegin(), c.rend());
}
std::string longer_than_remote(const std::string& c) {
    return c + "tail";
}

// What lies at the target's path at start.
enum class Target { file, fifo, folder, symlink, dangling_symlink, device };
// What the local file must hold at the end.
enum class After { unchanged, whole, first_block };

struct Case {
    const char* name;
    Target target;
    LocalBytes local;
    Serve serve;
    bool ok;
    const char* message; // UTF-8, or the exact bytes when raw
    bool raw;
    After after;
    int requests;
};

const char* const done = "下载完毕";
const char* const changed = "服务器上的文件已经改变，请重新下载！";
const char* const differs = "本地文件与服务器上的文件不一致！";
const char* const cannot_open = "本地文件无法打开";

using T = Target;
using A = After;

const Case cases[] = {
    // A 416 proves the end only when nothing in this transfer contradicts it.
    {"416_without_range_after_a_larger_total", T::file, nothing, then_416<0>, false, changed, false,
     A::first_block, 2},
    {"416_star_star_after_a_larger_total", T::file, nothing, then_416<1>, false, changed, false,
     A::first_block, 2},
    {"416_stating_the_bytes_held_after_a_larger_total", T::file, nothing, then_416<2>, false,
     changed, false, A::first_block, 2},
    {"416_without_range_on_an_empty_file", T::file, nothing, first_416<0>, false, "文件长度未知！",
     false, A::unchanged, 1},
    {"416_star_star_on_an_empty_file", T::file, nothing, first_416<1>, false, "文件长度未知！",
     false, A::unchanged, 1},
    // The first request of a resume asks again for bytes the file holds: a 416 to it says the
    // remote file is shorter, never that the local one is whole.
    {"416_without_range_on_a_held_file", T::file, whole, first_416<0>, false, differs, false,
     A::unchanged, 1},
    {"416_without_range_on_a_foreign_file", T::file, foreign_file, first_416<0>, false, differs,
     false, A::unchanged, 1},
    {"416_stating_the_bytes_held_to_the_resume_check", T::file, whole, first_416<3>, false,
     "服务器返回的数据范围不正确！", false, A::unchanged, 1},
    {"416_stating_less_than_held", T::file, whole, first_416<2>, false, differs, false,
     A::unchanged, 1},
    {"416_stating_more_than_held", T::file, prefix_30000, first_416<3>, false,
     "服务器返回的数据范围不正确！", false, A::unchanged, 1},
    // Success is the transfer's own finding, never a server's text.
    {"bytes_past_the_stated_total_under_an_unstated_one", T::file, nothing,
     past_the_total_without_a_total, false, "服务器返回的数据范围不正确！", false, A::first_block,
     2},
    {"500_saying_done_in_code_page_936", T::file, prefix_30000, error_saying_done_936, false,
     "500 下载完毕", false, A::unchanged, 1},
    {"503_saying_done_in_utf8", T::file, prefix_30000, error_saying_done_utf8, false,
     "503 下载完毕", true, A::unchanged, 1},
    {"500_saying_done_after_a_block", T::file, nothing, then_error_saying_done, false,
     "500 下载完毕", false, A::first_block, 2},
    {"reason_with_control_bytes", T::file, nothing, control_bytes_reason, false,
     "502 Bad\\x1b[2J\\x07Gate\\x7fway", false, A::unchanged, 1},
    {"very_long_reason", T::file, nothing, long_reason, false, long_reason_shown.c_str(), true,
     A::unchanged, 1},
    // Resume only onto a prefix of the remote file.
    {"resume_onto_a_foreign_file", T::file, foreign_file, plain, false, differs, false,
     A::unchanged, 1},
    {"resume_onto_a_foreign_file_of_the_same_length", T::file, foreign_file_of_same_length, plain,
     false, differs, false, A::unchanged, 1},
    {"resume_onto_a_prefix_whose_last_byte_differs", T::file, prefix_with_last_byte_changed, plain,
     false, differs, false, A::unchanged, 1},
    {"resume_onto_a_file_longer_than_the_remote_file", T::file, longer_than_remote, plain, false,
     differs, false, A::unchanged, 1},
    {"resume_answer_without_the_repeated_bytes", T::file, prefix_30000, skips_the_repeated_bytes,
     false, "服务器返回的数据范围不正确！", false, A::unchanged, 1},
    {"resume_onto_a_true_prefix", T::file, prefix_30000, plain, true, done, false, A::whole, 1},
    {"resume_onto_a_prefix_shorter_than_the_check", T::file, prefix_1000, plain, true, done, false,
     A::whole, 3},
    {"whole_file_proved_by_its_last_bytes", T::file, whole, plain, true, done, false, A::whole, 1},
    {"whole_file_of_unstated_length", T::file, whole, unstated_total, true, done, false, A::whole,
     1},
    {"foreign_file_of_unstated_length", T::file, foreign_file, unstated_total, false, differs,
     false, A::unchanged, 1},
    // Only a regular file, never through a link, never a wait.
    {"fifo", T::fifo, nothing, plain, false, cannot_open, false, A::unchanged, 0},
    {"folder", T::folder, nothing, plain, false, cannot_open, false, A::unchanged, 0},
    {"symlink_to_a_prefix", T::symlink, prefix_30000, plain, false, cannot_open, false,
     A::unchanged, 0},
    {"dangling_symlink", T::dangling_symlink, nothing, plain, false, cannot_open, false,
     A::unchanged, 0},
    {"device", T::device, nothing, plain, false, cannot_open, false, A::unchanged, 0},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class HostileServer : public ::testing::TestWithParam<Case> {};

TEST_P(HostileServer, NeverAFalseSuccessNorAForeignByte) {
    const Case& c = GetParam();
    const std::string content = pattern_bytes(50000);
    int index = 0;
    RawHttpServer server([&](const RawRequest& r) { return c.serve(r, index++, content); });
    TempFolder folder;
    const fs::path path = folder.path() / "out.bin";
    const fs::path linked = folder.path() / "linked.bin"; // what a symbolic link points at
    const std::string before = c.local(content);
    Text target = folder.file("out.bin");
    switch (c.target) {
    case T::file:
        write_file(path, before);
        break;
    case T::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
    case T::folder:
        fs::create_directory(path);
        break;
    case T::symlink:
        write_file(linked, before);
        fs::create_symlink(linked, path);
        break;
    case T::dangling_symlink:
        fs::create_symlink(linked, path);
        break;
    case T::device:
        target = "/dev/null";
        break;
    }

    Reports reports;
    RangedDownloader downloader;
    ASSERT_TRUE(downloader.init(reports.progress_routine(), reports.finish_routine()));
    downloader.set_local_file(target);
    downloader.set_source(server.url("/file"));
    downloader.set_block_size(20);
    const bool ok = downloader.start();

    EXPECT_EQ(ok, c.ok);
    ASSERT_EQ(reports.finish.size(), 1u);
    if (c.raw) {
        EXPECT_EQ(reports.finish[0].message, c.message);
    } else {
        EXPECT_EQ(reports.last_message(), cp936_to_utf8(utf8_to_cp936(c.message)));
    }
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.requests));

    switch (c.target) {
    case T::file: {
        const std::string after = read_file(path);
        if (c.after == A::unchanged) {
            EXPECT_TRUE(after == before) << "the local file changed";
        } else if (c.after == A::whole) {
            EXPECT_TRUE(after == content) << "the local file is not the remote file";
        } else {
            EXPECT_TRUE(after == content.substr(0, 20480)) << "not the first block alone";
        }
        break;
    }
    case T::fifo:
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
        break;
    case T::folder:
        EXPECT_TRUE(fs::is_empty(path));
        break;
    case T::symlink:
        EXPECT_TRUE(read_file(linked) == before);
        break;
    case T::dangling_symlink:
        EXPECT_FALSE(fs::exists(linked));
        break;
    case T::device:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileServer, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A downloader whose request object gives up after one second without a byte.
struct ShortLimits {
    Reports reports;
    RangedDownloader downloader{[] {
        std::shared_ptr<RequestObject> request = create_request_object();
        request->setTimeouts(1000, 1000);
        return request;
    }};
    bool run(const Text& local, const std::string& url) {
        EXPECT_TRUE(downloader.init(reports.progress_routine(), reports.finish_routine()));
        downloader.set_local_file(local);
        downloader.set_source(url);
        downloader.set_block_size(255); // the block's own limit would be 43 minutes
        return downloader.start();
    }
};

TEST(Silence, AServerThatNeverAnswersEndsWithTheTimeOutAndTheFileKept) {
    SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    TempFolder folder;
    const std::string held(1000, 'h');
    write_file(folder.path() / "out.bin", held);
    ShortLimits limits;
    EXPECT_FALSE(limits.run(folder.file("out.bin"),
                            "http://127.0.0.1:" + std::to_string(listener.port()) + "/file"));
    EXPECT_EQ(limits.reports.last_message(), "数据下载超时，建议重试。");
    EXPECT_EQ(read_file(folder.path() / "out.bin"), held);
}

TEST(Silence, AnAnswerThatStopsHalfWayEndsWithTheTimeOutAndNothingOfItWritten) {
    const std::string content = pattern_bytes(50000);
    RawHttpServer server([&](const RawRequest&) -> RawHttpServer::Answer {
        // Promises a whole block, sends one byte of it and keeps the connection open.
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-20479/50000\r\n"
               "Content-Length: 20480\r\n\r\n" +
               content.substr(0, 1);
    });
    TempFolder folder;
    ShortLimits limits;
    EXPECT_FALSE(limits.run(folder.file("out.bin"), server.url("/file")));
    EXPECT_EQ(limits.reports.last_message(), "数据下载超时，建议重试。");
    EXPECT_EQ(read_file(folder.path() / "out.bin"), "");
}

// A server that promises a block and then drips it, ten bytes a second. Below a kilobyte a
// second counts as no progress, so the one-second limit ends the block long before the block's
// own limit would. (Should the limit not hold, the drip ends after 20 s with the block cut
// short, and the message says so instead.)
TEST(Silence, AServerThatDripsABlockEndsWithTheTimeOutAndNothingOfItWritten) {
    const std::string content = pattern_bytes(50000);
    SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    std::thread dripper([&] {
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        char request[4096];
        if (::recv(fd, request, sizeof request, 0) > 0) {
            const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                                     "0-20479/50000\r\nContent-Length: 20480\r\n\r\n";
            bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            for (int i = 0; open && i < 200; ++i) {
                open = ::send(fd, content.data() + i, 1, MSG_NOSIGNAL) > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        ::close(fd);
    });
    TempFolder folder;
    ShortLimits limits;
    EXPECT_FALSE(limits.run(folder.file("out.bin"),
                            "http://127.0.0.1:" + std::to_string(listener.port()) + "/file"));
    EXPECT_EQ(limits.reports.last_message(), "数据下载超时，建议重试。");
    EXPECT_EQ(read_file(folder.path() / "out.bin"), "");
    dripper.join();
}

// A remote file a little over 2 GiB, all zero bytes up to the local file's end: the local file
// is a sparse file of that length, so the test keeps nothing of size on disk.
TEST(LargeFile, ResumesPastTwoGibibytesAndShowsTheWholeSize) {
    constexpr std::int64_t held = (std::int64_t{1} << 31) + 10;
    const std::string tail = pattern_bytes(30000);
    constexpr std::int64_t total = held + 30000;
    RawHttpServer server([&](const RawRequest& r) {
        const auto [first, asked_last] = requested_range(r);
        const std::int64_t last = std::min(asked_last, total - 1);
        RawAnswer a{206, "Partial Content", {}, "", 0};
        a.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                           std::to_string(last) + "/" + std::to_string(total)}};
        for (std::int64_t at = first; at <= last; ++at) {
            a.body += at < held ? '\0' : tail[static_cast<std::size_t>(at - held)];
        }
        return a;
    });
    TempFolder folder;
    const fs::path path = folder.path() / "big.bin";
    write_file(path, "");
    fs::resize_file(path, static_cast<std::uintmax_t>(held));

    Reports reports;
    RangedDownloader downloader;
    ASSERT_TRUE(downloader.init(reports.progress_routine(), reports.finish_routine()));
    downloader.set_local_file(folder.file("big.bin"));
    downloader.set_source(server.url("/big"));
    downloader.set_block_size(20);
    EXPECT_TRUE(downloader.start()) << reports.last_message();
    EXPECT_EQ(reports.last_message(), "下载完毕");

    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=2147479562-2147504137");
    EXPECT_EQ(server.requests()[1].header("Range"), "bytes=2147504138-2147524617");
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), total);
    std::ifstream in(path, std::ios::binary);
    in.seekg(held);
    std::string got(30000, '\0');
    in.read(got.data(), 30000);
    EXPECT_TRUE(got == tail);
    ASSERT_FALSE(reports.progress.empty());
    EXPECT_EQ(reports.progress.back().total, total);
    EXPECT_EQ(reports.progress.back().percent, 100);
    EXPECT_EQ(reports.finish[0].percent, 100);
}

} // namespace
} // namespace quillmoor::testing
