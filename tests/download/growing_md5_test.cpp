// The MD5 of a file computed as a download makes it grow, against a ranged server on 127.0.0.1.
#include "base/md5.h"
#include "download/growing_md5.h"
#include "download_reports.h"
#include "net/wait_hook.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

namespace quillmoor::testing {
namespace {

struct HookGuard {
    WaitHook previous;
    ~HookGuard() { set_wait_hook(previous); }
};

class GrowingMd5Test : public ::testing::Test {
protected:
    // Larger than one reading step, so that the prefix of a resume is read in several.
    std::string content = pattern_bytes(3 * 1024 * 1024 + 777);
    RawHttpServer server{[this](const RawRequest& r) {
        return ranged_answer(r, content);
    }};
    TempFolder folder;
    Reports reports;
    RangedDownloader downloader;
    Text path = folder.file("grow.bin");
    bool stopped = false;

    std::string whole_md5() const {
        Md5 md5;
        md5.update(content);
        return md5.hex();
    }
    // One transfer with hash observing it; returns start()'s result.
    bool transfer(GrowingMd5& hash) {
        downloader.set_append_observer(
            [&hash](std::int64_t offset, const std::uint8_t* data, std::size_t size) {
                hash.appended(offset, data, size);
            });
        return downloader.start();
    }
};

TEST_F(GrowingMd5Test, AcrossAResumeEqualsTheHashOfTheWholeFile) {
    // The first transfer stops after some 2 MB; the second resumes after it.
    ASSERT_TRUE(downloader.init(
        [this](const Text&, std::int64_t, std::int32_t, std::int32_t percent) {
            if (percent >= 60 && !stopped) {
                stopped = true;
                downloader.stop();
            }
        },
        reports.finish_routine()));
    downloader.set_local_file(path);
    downloader.set_source(server.url("/f"));
    downloader.set_block_size(255);

    GrowingMd5 first;
    first.begin(path);
    EXPECT_FALSE(transfer(first));
    const std::string part = read_file(folder.path() / "grow.bin");
    ASSERT_GT(part.size(), 1024u * 1024u);
    ASSERT_LT(part.size(), content.size());
    EXPECT_EQ(first.hashed(), static_cast<std::int64_t>(part.size()));
    EXPECT_EQ(first.file_md5(), md5_of_file((folder.path() / "grow.bin").string()));

    // The bytes already there are read once, in steps that let a window paint.
    GrowingMd5 second;
    int hook_calls = 0;
    {
        HookGuard guard{set_wait_hook([&] { ++hook_calls; })};
        second.begin(path);
    }
    EXPECT_GE(hook_calls, 2);
    EXPECT_EQ(second.hashed(), static_cast<std::int64_t>(part.size()));
    EXPECT_TRUE(transfer(second));
    EXPECT_EQ(second.hashed(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(second.file_md5(), whole_md5());
    EXPECT_TRUE(read_file(folder.path() / "grow.bin") == content);
}

TEST_F(GrowingMd5Test, AWholeFileOrOneThatChangedBehindItIsReadFromDisk) {
    write_file(folder.path() / "grow.bin", content);
    GrowingMd5 hash;
    hash.begin(path, [] { return false; }); // reading given up after its first step
    EXPECT_LT(hash.hashed(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(hash.file_md5(), whole_md5());

    // A block for bytes already hashed: the hash starts over from the file.
    hash.appended(0, reinterpret_cast<const std::uint8_t*>("xyz"), 3);
    EXPECT_EQ(hash.file_md5(), whole_md5());

    GrowingMd5 missing;
    missing.begin(folder.file("none"));
    EXPECT_EQ(missing.hashed(), 0);
    EXPECT_EQ(missing.file_md5(), std::nullopt);
}

} // namespace
} // namespace quillmoor::testing
