// The download command through a view of the test's own, against a server on 127.0.0.1.
#include "base/md5.h"
#include "download/download_command.h"
#include "download/one/ranged_downloader.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

namespace quillmoor::testing {
namespace {

// One message box as shown, with text and title turned into UTF-8.
struct Box {
    std::string text; // UTF-8
    std::string title;
};

// Records every call the command makes on its view; texts arrive in code page 936 and are turned
// into UTF-8 so the tests can compare them with UTF-8 literals.
class RecordingView : public DownloadView {
public:
    Text folder;
    Text name;
    std::vector<int> progress;
    std::vector<std::string> status; // UTF-8
    std::vector<Box> boxes;
    // Setting it before a click makes the view report closing for the whole click.
    bool going = false; // closing() from the start

    bool closing() const override { return going; }

    Text folder_text() override { return folder; }
    Text file_name_text() override { return name; }
    void set_progress(int percent) override { progress.push_back(percent); }
    void set_status_text(const Text& text) override { status.push_back(cp936_to_utf8(text)); }
    void show_message_box(const Text& text, const Text& title) override {
        boxes.push_back({cp936_to_utf8(text), cp936_to_utf8(title)});
    }
};

TEST(ProgressText, FourLinesInTheOrderSizeProgressSpeed) {
    // The arguments come as size 4096, speed 20 and percent 50, while the lines come out as size,
    // progress, speed.
    EXPECT_EQ(cp936_to_utf8(progress_text(utf8_to_cp936("D:\\下载\\a.zip"), 4096, 20, 50)),
              "D:\\下载\\a.zip\r\n文件尺寸：4096Bit\r\n下载进度：50%\r\n下载速度：20 KB/S");
}

class DownloadClick : public ::testing::Test {
protected:
    std::string content = pattern_bytes(50000);
    // Every request is answered by ranged_answer over content and recorded, so tests can read each
    // request's headers.
    RawHttpServer server{[this](const RawRequest& r) {
        return ranged_answer(r, content);
    }};
    TempFolder temp;
    // The boxes pile up over clicks, so a second click's box is at index 1 unless a test clears
    // them.
    RecordingView view; // one view for every click, as the window is
    RangedDownloader downloader;

    void SetUp() override {
        // The folder does not exist yet; the first test shows a click creates it.
        view.folder = utf8_to_cp936((temp.path() / "新文件夹").string() + "/");
        view.name = utf8_to_cp936("文件.bin");
    }
    std::filesystem::path target() const { return temp.path() / "新文件夹" / "文件.bin"; }
};

// An empty address still creates the folder, then warns without initialising the downloader or
// sending a request.
TEST_F(DownloadClick, WithoutAnAddressWarnsAfterCreatingTheFolder) {
    handle_download_click(downloader, "", view);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "下载地址不正确，请检查地址是否已经解析！");
    EXPECT_EQ(view.boxes[0].title, "友情提醒：");
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "新文件夹"));
    EXPECT_FALSE(downloader.initialised());
    EXPECT_TRUE(server.requests().empty());
}

// 50000 bytes in 20480-byte blocks take three requests; progress is cut down to whole percent:
// 20480/50000 gives 40, 40960/50000 gives 81, then 100.
TEST_F(DownloadClick, DownloadsIntoTheFolderInBlocksOf20KbAndAgainFindsItComplete) {
    handle_download_click(downloader, server.url("/f"), view);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "下载完毕");
    EXPECT_EQ(view.boxes[0].title, "信息：");
    EXPECT_TRUE(read_file(target()) == content);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=0-20479");
    EXPECT_EQ(server.requests()[0].header("Referer"), "");
    EXPECT_EQ(view.progress, (std::vector<int>{40, 81, 100}));
    const std::string path_line = (temp.path() / "新文件夹" / "文件.bin").string();
    EXPECT_TRUE(
        view.status.back().starts_with(path_line + "\r\n文件尺寸：50000Bit\r\n下载进度：100%"))
        << view.status.back();

    // The second click: init is refused; the answer repeats the file's last 4 KB and states
    // its length, and the same routines report "下载完毕".
    handle_download_click(downloader, server.url("/f"), view);
    // The second click adds one box and a single request, four in all.
    ASSERT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[1].text, "下载完毕");
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_TRUE(read_file(target()) == content);
}

// With no name the target path is the folder itself, which cannot be opened as a file, so nothing
// is requested.
TEST_F(DownloadClick, AnEmptyNameLeavesTheFolderItselfWhichCannotBeOpened) {
    view.name.clear();
    handle_download_click(downloader, server.url("/f"), view);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "本地文件无法打开");
    EXPECT_TRUE(server.requests().empty());
}

// A 30000-byte prefix already there: the range starts at 25904, 30000 less 4096, and spans 24576
// bytes, the last 4 KB again plus one 20 KB block.
TEST_F(DownloadClick, AFailedDownloadIsResumedByTheNextClick) {
    write_file(temp.path() / "part.bin", content.substr(0, 30000));
    view.folder = utf8_to_cp936(temp.path().string() + "/");
    view.name = "part.bin";
    handle_download_click(downloader, server.url("/f"), view);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "下载完毕");
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=25904-50479");
    EXPECT_TRUE(read_file(temp.path() / "part.bin") == content);
}

// Lower and upper case hex both match, a wrong digest mismatches, and an empty or 31-digit digest
// is not checked at all.
TEST_F(DownloadClick, ChecksTheFileAgainstAnMd5Of32HexDigits) {
    Md5 md5;
    md5.update(content);
    std::string upper = md5.hex();
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string wrong = "0123456789abcdef0123456789ABCDEF";
    struct Case {
        std::string expected;
        Md5Check::Kind kind;
    };
    for (const Case& c : std::vector<Case>{{md5.hex(), Md5Check::Kind::matched},
                                           {upper, Md5Check::Kind::matched},
                                           {wrong, Md5Check::Kind::mismatched},
                                           {"", Md5Check::Kind::not_checked},
                                           {md5.hex().substr(1), Md5Check::Kind::not_checked}}) {
        SCOPED_TRACE(c.expected);
        // Each case starts again from the same 25000-byte prefix, with the boxes cleared so its
        // own boxes start at index 0.
        std::filesystem::remove(target());
        // Half the file is there already: its bytes are hashed before the transfer resumes.
        std::filesystem::create_directories(target().parent_path());
        write_file(target(), content.substr(0, 25000));
        view.boxes.clear();
        const DownloadResult result =
            handle_download_click(downloader, server.url("/f"), view, c.expected);
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.md5.kind, c.kind);
        EXPECT_TRUE(read_file(target()) == content); // kept, whatever the check says
        ASSERT_FALSE(view.boxes.empty());
        EXPECT_EQ(view.boxes[0].text, "下载完毕");
        // A mismatch adds a second box naming the expected digest first and the local file's after
        // it.
        if (c.kind == Md5Check::Kind::mismatched) {
            ASSERT_EQ(view.boxes.size(), 2u);
            EXPECT_EQ(view.boxes[1].title, "友情提醒：");
            EXPECT_EQ(view.boxes[1].text,
                      "文件 MD5 与解析结果不一致，文件可能已损坏！\r\n解析结果：" + wrong +
                          "，本地文件：" + md5.hex());
        } else {
            EXPECT_EQ(view.boxes.size(), 1u);
        }
    }
}

// A 32-digit digest makes the prefix be hashed; the view already reports closing, so no request
// goes out, no box shows and the prefix is left as it was.
TEST_F(DownloadClick, AViewThatIsClosingWhileThePrefixIsHashedStartsNoTransfer) {
    std::filesystem::create_directories(target().parent_path());
    write_file(target(), content.substr(0, 25000));
    view.going = true;
    const DownloadResult result =
        handle_download_click(downloader, server.url("/f"), view, std::string(32, '0'));
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_file(target()), content.substr(0, 25000));
}

// Nothing listens on an unused local port, so the transfer fails, its one box is the failure's,
// and the digest is never compared.
TEST_F(DownloadClick, AFailedDownloadIsNotChecked) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(unused_local_port()) + "/f";
    const DownloadResult result =
        handle_download_click(downloader, dead, view, std::string(32, '0'));
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(result.md5.kind, Md5Check::Kind::not_checked);
    EXPECT_EQ(view.boxes.size(), 1u);
}

} // namespace
} // namespace quillmoor::testing
