// quillmoor-cli download and get with --connections, the built program, against a capped range
// server and quillmoor-share's service on 127.0.0.1; a download killed with SIGKILL resumes.
#include "base/md5.h"
#include "cli_process.h"
#include "expiring_share.h"
#include "range_server.h"
#include "raw_http_server.h"
#include "share/share_catalog.h"
#include "share/share_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace quillmoor::testing {
namespace {

TEST(CliConnections, DownloadsOverSeveralConnections) {
    const std::string content = pattern_bytes(300000);
    RangeServerOptions options;
    options.bytes_per_second = 1024 * 1024;
    RangeServer server(content, options);
    TempFolder folder;
    const std::string file = (folder.path() / "多.bin").string();
    const CliOutput run = run_quillmoor_cli(
        {"download", server.url(), file, "--connections", "4", "--block-size", "16"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.last_line(), "下载完毕");
    EXPECT_TRUE(read_file(file) == content);
    EXPECT_LE(server.most_at_once(), 4);
    EXPECT_EQ(server.requests().at(1).last - server.requests().at(1).first + 1, 16 * 1024);
}

// Every answer after the first comes from a node that stamps its own ETag on the same bytes.
// Without a digest nothing proves them: the download stops as changed, keeps an exact prefix and
// says what would let it go on; with --md5 the same download completes, proven by it.
TEST(CliConnections, OtherValidatorsNeedADigest) {
    const std::string content = pattern_bytes(2 * 1024 * 1024);
    RangeServerOptions options;
    options.fault = [](const RangeRequest& r) {
        RangeFault f;
        f.headers = "ETag: \"node-" + std::to_string(r.index == 0 ? 0 : 1) + "\"\r\n";
        return f;
    };
    RangeServer server(content, options);
    TempFolder folder;
    const std::string file = (folder.path() / "v.bin").string();
    const std::vector<std::string> args = {"download", server.url(),   file, "--connections",
                                           "4",        "--block-size", "64"};
    const CliOutput first = run_quillmoor_cli(args);
    EXPECT_EQ(first.exit_status, 1) << first.err;
    EXPECT_EQ(first.last_line(), "服务器上的文件已经改变，请重新下载！");
    EXPECT_NE(first.err.find("--md5 HEX"), std::string::npos) << first.err;
    const std::string kept = read_file(file);
    EXPECT_TRUE(content.compare(0, kept.size(), kept) == 0) << "an exact prefix";
    Md5 md5;
    md5.update(content);
    // A new server: its first answer is again the first node's.
    RangeServer again(content, options);
    const std::string other = (folder.path() / "w.bin").string();
    const CliOutput second = run_quillmoor_cli({"download", again.url(), other, "--connections",
                                                "4", "--block-size", "64", "--md5", md5.hex()});
    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_NE(second.err.find("proved"), std::string::npos) << second.err;
    EXPECT_TRUE(read_file(other) == content);
}

// get tells the same note as download: a resolver that gives the file's MD5 lets the answers of
// the node with its own ETag be used, proven by it; one that gives none leaves them unused.
TEST(CliConnections, GetTellsOfOtherValidators) {
    const std::string content = pattern_bytes(2 * 1024 * 1024);
    for (const bool with_md5 : {true, false}) {
        SCOPED_TRACE(with_md5 ? "the resolver's MD5" : "no MD5");
        ExpiringShareOptions options;
        options.fault = [](const RangeRequest& r) {
            RangeFault f;
            f.headers = "ETag: \"node-" + std::to_string(r.index == 0 ? 0 : 1) + "\"\r\n";
            return f;
        };
        options.describe = [with_md5](int, std::string&, std::string& md5) {
            if (!with_md5) {
                md5.clear();
            }
        };
        ExpiringShare share(content, options);
        TempFolder folder;
        const CliOutput run = run_quillmoor_cli(
            {"get", ExpiringShare::link, "--folder", folder.path().string(), "--resolver",
             share.resolver_host(), "--connections", "4", "--block-size", "64"});
        const std::string kept = read_file(folder.path() / ExpiringShare::name);
        if (with_md5) {
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_NE(run.err.find("different ETag or Last-Modified values on the same bytes; the "
                                   "file's digest proved them"),
                      std::string::npos)
                << run.err;
            EXPECT_TRUE(kept == content);
        } else {
            EXPECT_EQ(run.exit_status, 1) << run.err;
            EXPECT_NE(run.err.find("answers of the others were not used"), std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("--md5 HEX"), std::string::npos) << run.err;
            EXPECT_TRUE(content.compare(0, kept.size(), kept) == 0) << "an exact prefix";
        }
    }
}

// The line of standard error that begins with start; empty when there is none.
std::string line_starting(const std::string& err, const std::string& start) {
    const std::size_t at = err.starts_with(start) ? 0 : err.find("\n" + start);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at == 0 ? 0 : at + 1;
    return err.substr(from, err.find('\n', from) - from);
}

// What --connections asks for reaches the transfer: get runs several connections unless told
// one, download one unless told more or auto; the summary says the number the transfer settled
// on when it could run several, and get's --json has it for a complete transfer.
TEST(CliConnections, TheCountOrAutoReachesTheTransfer) {
    const std::string content = pattern_bytes(3 * 1024 * 1024);
    RangeServerOptions options;
    options.bytes_per_second = 8 * 1024 * 1024; // each connection busy long enough to overlap
    const struct {
        std::vector<std::string> args; // after the address (download) or the link (get)
        bool get;
        int most_at_once; // the most connections open at once: 1, or above 1 when 0
        int settled;      // the number the summary and --json say: 0 any from 1 to 64; -1 none
    } cases[] = {
        {{}, false, 1, -1},
        {{"--connections", "1"}, true, 1, -1},
        {{"--connections", "4", "--block-size", "64"}, false, 0, 4},
        {{"--connections", "4", "--block-size", "64"}, true, 0, 4},
        {{"--connections", "auto"}, false, 0, 0},
        {{"--connections", "auto", "--block-size", "64"}, false, 0, 0},
        {{}, true, 0, 0}, // get's default: auto
        {{"--block-size", "64"}, true, 0, 0},
    };
    for (const auto& c : cases) {
        std::string what = c.get ? "get" : "download";
        for (const std::string& a : c.args) {
            what += " " + a;
        }
        SCOPED_TRACE(what);
        RangeServer files(content, options);
        RawHttpServer resolver([&files, &content](const RawRequest&) {
            return RawAnswer{200,
                             "OK",
                             {},
                             "{\"name\": \"f.bin\", \"size\": \"" + std::to_string(content.size()) +
                                 "\", \"download\": \"" + files.url() + "\", \"md5\": \"\", }",
                             0};
        });
        TempFolder folder;
        const std::string file = (folder.path() / "f.bin").string();
        std::vector<std::string> args =
            c.get ? std::vector<std::string>{"get",
                                             "LINK",
                                             "--json",
                                             "--folder",
                                             folder.path().string(),
                                             "--resolver",
                                             "127.0.0.1:" + std::to_string(resolver.port())}
                  : std::vector<std::string>{"download", files.url(), file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliOutput run = run_quillmoor_cli(args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_TRUE(read_file(file) == content);
        if (c.most_at_once == 1) {
            EXPECT_EQ(files.most_at_once(), 1);
        } else {
            EXPECT_GT(files.most_at_once(), 1);
            EXPECT_LE(files.most_at_once(), 64);
        }
        const std::string summary = line_starting(run.err, "f.bin: 3.00 MiB (3145728 bytes) in ");
        ASSERT_FALSE(summary.empty()) << run.err;
        const std::size_t comma = summary.rfind(", ");
        const std::string last = summary.substr(comma + 2);
        int said = -1;
        if (last.ends_with(" connections")) {
            said = std::stoi(last);
        } else {
            EXPECT_TRUE(last.ends_with("/s")) << summary; // the speed ends the line
        }
        if (c.settled == 0) {
            EXPECT_GE(said, 1) << summary;
            EXPECT_LE(said, 64) << summary;
        } else {
            EXPECT_EQ(said, c.settled) << summary;
        }
        if (c.get) {
            // The one object's field, as compact JSON writes it.
            const std::string field =
                "\"connections\":" + std::to_string(c.settled == -1 ? 1 : said) + ",";
            EXPECT_NE(run.out.find(field), std::string::npos) << run.out;
        }
    }
}

TEST(CliConnections, RefusesCountsAndBlockSizesOutOfRange) {
    RangeServer server(pattern_bytes(1000));
    TempFolder folder;
    const std::string file = (folder.path() / "a").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"download", server.url(), file, "--connections", "0"},
             {"download", server.url(), file, "--connections", "65"},
             {"download", server.url(), file, "--block-size", "256"},
             {"download", server.url(), file, "--connections", "4", "--block-size", "16385"},
             {"download", server.url(), file, "--connections", "4", "--block-size", "0"},
             {"get", "https://pan.example/s/1", "--connections", "1", "--block-size", "64"},
         }) {
        const CliOutput run = run_quillmoor_cli(args);
        EXPECT_EQ(run.exit_status, 2) << args.back() << ": " << run.err;
    }
    EXPECT_TRUE(server.requests().empty());
}

// Starts quillmoor-cli with args; its output goes nowhere.
pid_t spawn_cli(const std::vector<std::string>& args) {
    std::vector<std::string> all = {QUILLMOOR_BIN_DIR "/quillmoor-cli"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(CliConnections, AKilledDownloadResumesToTheExactFile) {
    const std::string content = pattern_bytes(1200000);
    TempFolder folder;
    const auto file = folder.path() / "killed.bin";
    {
        RangeServerOptions slow;
        slow.bytes_per_second = 64 * 1024;
        RangeServer server(content, slow);
        const pid_t pid = spawn_cli(
            {"download", server.url(), file.string(), "--connections", "4", "--block-size", "32"});
        ASSERT_GT(pid, 0);
        // Waits until some blocks are in the file (a hang guard, not a timing condition).
        std::error_code error;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto held = [&] {
            const auto size = std::filesystem::file_size(file, error);
            return error ? 0 : size; // not there yet
        };
        while (held() < 100000 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it was killed";
    }
    const std::string part = read_file(file);
    EXPECT_GE(part.size(), 100000u);
    EXPECT_LT(part.size(), content.size());
    EXPECT_TRUE(part == content.substr(0, part.size())) << "not a prefix of the remote file";

    RangeServer server(content);
    Md5 md5;
    md5.update(content);
    // The resumed run also checks the MD5: the held bytes are read once, the rest added as
    // blocks are appended.
    const CliOutput run = run_quillmoor_cli(
        {"download", server.url(), file.string(), "--connections", "4", "--md5", md5.hex()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.last_line(), "下载完毕");
    EXPECT_TRUE(read_file(file) == content);
    EXPECT_NE(run.err.find("MD5 matched"), std::string::npos) << run.err;
    // The resumed run began with the resume check of the bytes it held.
    EXPECT_EQ(server.requests().at(0).first, static_cast<std::int64_t>(part.size()) - 4096);
}

TEST(CliConnections, GetResolvesThenDownloadsOverSeveralConnections) {
    TempFolder shared;
    TempFolder local;
    const std::string content = pattern_bytes(450000);
    write_file(shared.path() / "共享.bin", content);
    share::ShareServer server(share::ShareCatalog::scan(shared.path()));
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const std::string link = server.catalog().link_of("共享.bin").value_or("");
    const CliOutput run = run_quillmoor_cli({"get", link, "--folder", local.path().string(),
                                             "--resolver", "127.0.0.1:" + std::to_string(port),
                                             "--connections", "3", "--block-size", "64"});
    server.stop();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.last_line(), "下载完毕");
    EXPECT_TRUE(read_file(local.path() / "共享.bin") == content);
    // The MD5 grew with every block appended in order.
    EXPECT_NE(run.err.find("MD5 matched"), std::string::npos) << run.err;
}

} // namespace
} // namespace quillmoor::testing
