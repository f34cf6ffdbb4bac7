// quillmoor-cli at the last values its options and checks take, and one past them: block
// sizes, the connection count, and MD5s of 31, 32 and 33 digits.
#include "base/md5.h"
#include "cli_process.h"
#include "range_server.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmoor::testing {
namespace {

constexpr std::int64_t kib = 1024;

// The lengths of the ranges asked for, in the order asked.
std::vector<std::int64_t> asked_lengths(const RangeServer& server) {
    std::vector<std::int64_t> lengths;
    for (const RangeRequest& r : server.requests()) {
        lengths.push_back(r.last - r.first + 1);
    }
    return lengths;
}

} // namespace

TEST(CliBoundaries, TheLastBlockSizesAreTakenAndOneMoreIsRefused) {
    // Files of zeros but for their random last 200 KB: cheap to serve at any size.
    const std::string tail = pattern_bytes(200 * kib);
    const std::int64_t small = 600 * kib;
    const std::int64_t large = 16 * kib * kib + 200 * kib;
    const struct {
        std::vector<std::string> options;
        std::int64_t total;
        int exit_status;
        std::int64_t block; // the length of the second request; 0 when nothing is fetched
    } cases[] = {
        {{"--block-size", "255"}, small, 0, 255 * kib},
        {{"--block-size", "256"}, small, 2, 0},
        {{"--block-size", "0"}, small, 0, 4 * kib},
        {{"--connections", "2", "--block-size", "16384"}, large, 0, 16384 * kib},
        {{"--connections", "2", "--block-size", "16385"}, small, 2, 0},
        {{"--connections", "2", "--block-size", "1"}, small, 0, 1 * kib},
        {{"--connections", "2", "--block-size", "0"}, small, 2, 0},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& o : c.options) {
            what += o + " ";
        }
        RangeServer server(tail, c.total);
        TempFolder folder;
        const std::string file = (folder.path() / "out.bin").string();
        std::vector<std::string> args = {"download", server.url(), file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliOutput run = run_quillmoor_cli(args);
        EXPECT_EQ(run.exit_status, c.exit_status) << what << ": " << run.err;
        const std::vector<std::int64_t> lengths = asked_lengths(server);
        if (c.block == 0) {
            EXPECT_TRUE(lengths.empty()) << what;
            continue;
        }
        ASSERT_GE(lengths.size(), 2u) << what;
        // The blocks after the first request (which tells the length): the largest is the size.
        EXPECT_EQ(*std::max_element(lengths.begin() + 1, lengths.end()), c.block) << what;
        const std::string after = read_file(file);
        EXPECT_EQ(std::int64_t(after.size()), c.total) << what;
        EXPECT_TRUE(after.ends_with(tail)) << what;
    }
}

TEST(CliBoundaries, SixtyFourConnectionsAreTakenAndSixtyFiveRefused) {
    const std::string content = pattern_bytes(300 * kib);
    // Each answer waits a little, as a real server's does: answered at once, a request can end
    // before the next one looks for a connection, and libcurl hands them all the one connection.
    RangeServerOptions options;
    options.delay_ms = 20;
    for (const auto& [count, exit_status] : {std::pair{"64", 0}, std::pair{"65", 2}}) {
        RangeServer server(content, options);
        TempFolder folder;
        const std::string file = (folder.path() / "out.bin").string();
        const CliOutput run = run_quillmoor_cli(
            {"download", server.url(), file, "--connections", count, "--block-size", "1"});
        EXPECT_EQ(run.exit_status, exit_status) << count << ": " << run.err;
        if (exit_status == 0) {
            EXPECT_TRUE(read_file(file) == content) << count;
            EXPECT_LE(server.most_at_once(), 64);
            EXPECT_GT(server.most_at_once(), 1);
        } else {
            EXPECT_TRUE(server.requests().empty()) << count;
        }
    }
}

// An MD5 is 32 hexadecimal digits: --md5 refuses 31 and 33 before anything is fetched, and an
// MD5 of 31 or 33 digits from the resolver is not checked, even when its first 32 digits are
// the file's.
TEST(CliBoundaries, OnlyAnMd5OfThirtyTwoDigitsIsChecked) {
    const std::string content = pattern_bytes(50000);
    Md5 hash;
    hash.update(content);
    const std::string md5 = hash.hex();
    RawHttpServer files([&](const RawRequest& r) { return ranged_answer(r, content); });
    std::string given;
    RawHttpServer resolver([&](const RawRequest&) {
        return RawAnswer{200,
                         "OK",
                         {},
                         "{\"name\": \"f.bin\", \"size\": \"50000\", \"download\": \"" +
                             files.url("/f.bin") + "\", \"md5\": \"" + given + "\", }",
                         0};
    });
    const std::string host = "127.0.0.1:" + std::to_string(resolver.port());
    const struct {
        std::string md5;
        int download_status;  // quillmoor-cli download … --md5 MD5
        std::string get_said; // what get says of the resolver's MD5
    } cases[] = {
        {md5, 0, "MD5 matched: " + md5 + "."},
        {md5.substr(0, 31), 2,
         "MD5 not checked: the resolver gave '" + md5.substr(0, 31) +
             "', which is not 32 hexadecimal digits."},
        {md5 + "0", 2,
         "MD5 not checked: the resolver gave '" + md5 + "0', which is not 32 hexadecimal digits."},
        {"f" + md5, 2,
         "MD5 not checked: the resolver gave 'f" + md5 + "', which is not 32 hexadecimal digits."},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string file = (folder.path() / "f.bin").string();
        const std::size_t asked_before = files.requests().size();
        const CliOutput download =
            run_quillmoor_cli({"download", files.url("/f.bin"), file, "--md5", c.md5});
        EXPECT_EQ(download.exit_status, c.download_status) << c.md5 << ": " << download.err;
        if (c.download_status == 2) {
            EXPECT_EQ(files.requests().size(), asked_before) << c.md5;
        }
        std::filesystem::remove(file);
        given = c.md5;
        const CliOutput get = run_quillmoor_cli(
            {"get", "LINK", "--folder", folder.path().string(), "--resolver", host});
        EXPECT_EQ(get.exit_status, 0) << c.md5 << ": " << get.err;
        EXPECT_TRUE(get.err.ends_with("quillmoor-cli: " + c.get_said + "\n")) << get.err;
        EXPECT_TRUE(read_file(file) == content) << c.md5;
    }
}

} // namespace quillmoor::testing
