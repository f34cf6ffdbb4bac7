// quillmoor-cli get and download against addresses that expire and files that change on the
// server: the built program, a resolver that hands out fresh addresses and a range server, all
// on 127.0.0.1.
#include "cli_process.h"
#include "download_reports.h"
#include "expiring_share.h"
#include "ranged_answer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace quillmoor::testing {
namespace {

constexpr const char* changed_message = "服务器上的文件已经改变，请重新下载！";

CliOutput get(ExpiringShare& share, const TempFolder& folder, int connections) {
    return run_quillmoor_cli({"get", ExpiringShare::link, "--folder", folder.path().string(),
                              "--resolver", share.resolver_host(), "--connections",
                              std::to_string(connections)});
}

std::string local_file(const TempFolder& folder) {
    return read_file(folder.path() / ExpiringShare::name);
}

// Whether part is the first bytes of whole.
bool is_prefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Answers from one version until request number k, then from another: the same length, other
// bytes, another ETag and Last-Modified (or only the one the case names).
RangeFault version_after(const RangeRequest& request, int k, bool etag, bool last_modified) {
    RangeFault fault;
    const bool changed = request.index >= k;
    fault.other_version = changed;
    if (etag) {
        fault.headers += changed ? "ETag: \"v2\"\r\n" : "ETag: \"v1\"\r\n";
    }
    if (last_modified) {
        fault.headers += changed ? "Last-Modified: Sun, 13 Dec 2026 05:00:00 GMT\r\n"
                                 : "Last-Modified: Sat, 12 Dec 2026 05:00:00 GMT\r\n";
    }
    return fault;
}

TEST(ExpiringAddresses, A64MiBFileCompletesThroughFreshAddresses) {
    const std::string content = pattern_bytes(64 * 1024 * 1024);
    // One connection asks in 20 KB blocks (3277 requests), eight in blocks of about 1 MiB.
    for (const auto& [connections, lifetime] : {std::pair{1, 1000}, std::pair{8, 20}}) {
        SCOPED_TRACE(connections);
        ExpiringShareOptions options;
        options.requests_per_address = lifetime;
        ExpiringShare share(content, options);
        TempFolder folder;
        const CliOutput run = get(share, folder, connections);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_TRUE(local_file(folder) == content);
        EXPECT_GT(share.resolves(), 1);
        EXPECT_GT(share.refused(), 0);
        EXPECT_NE(run.err.find("resolving the share link again"), std::string::npos) << run.err;
    }
}

TEST(ExpiringAddresses, AResolveThatDescribesAnotherFileStopsTheDownload) {
    const std::string content = pattern_bytes(3 * 1024 * 1024);
    struct Case {
        const char* name;
        bool other_size;
    };
    for (const Case& c : {Case{"another size", true}, Case{"another MD5", false}}) {
        SCOPED_TRACE(c.name);
        ExpiringShareOptions options;
        options.requests_per_address = 40;
        options.describe = [&c](int n, std::string& size, std::string& md5) {
            if (n > 0 && c.other_size) {
                size = std::to_string(std::stoll(size) + 1);
            } else if (n > 0) {
                md5 = "0123456789abcdef0123456789abcdef";
            }
        };
        ExpiringShare share(content, options);
        TempFolder folder;
        const CliOutput run = get(share, folder, 1);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(run.out.find("分享链接现在指向另一个文件"), std::string::npos) << run.out;
        const std::string kept = local_file(folder);
        EXPECT_EQ(kept.size(), 40u * 20480u);
        EXPECT_TRUE(is_prefix(kept, content));
        EXPECT_EQ(share.resolves(), 2);
    }
}

TEST(ExpiringAddresses, FiveFruitlessRefreshesInARowEndTheDownload) {
    const std::string content = pattern_bytes(1024 * 1024);
    ExpiringShareOptions options;
    options.requests_per_address = 10;
    // After ten blocks every address is refused at once: no refresh brings a byte.
    options.fault = [](const RangeRequest& request) {
        RangeFault fault;
        if (request.index >= 10) {
            fault.kind = RangeFault::Kind::status;
            fault.status = 410;
            fault.reason = "Gone";
        }
        return fault;
    };
    ExpiringShare share(content, options);
    TempFolder folder;
    const CliOutput run = get(share, folder, 1);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.last_line(), "410 Gone");
    EXPECT_EQ(share.resolves(), 1 + 5);
    EXPECT_TRUE(local_file(folder) == content.substr(0, 10 * 20480));
}

// The address expires mid-download and every resolve after the first takes the request and never
// answers: all the refreshes of the stall end within their one deadline (shortened here through
// the hidden --refresh-deadline-ms; the full minute runs under ctest -L long), with the expiry
// text, the file an exact prefix, on 1, 4, 16 and 64 connections at once (a hang guard, not a
// measure).
void hung_resolver_ends_within(int deadline_ms) {
    const std::string content = pattern_bytes(4 * 1024 * 1024);
    struct Run {
        int connections = 0;
        CliOutput output;
        double seconds = 0;
        std::string kept;
        int resolves = 0;
    };
    std::vector<Run> runs;
    for (const int connections : {1, 4, 16, 64}) {
        Run run;
        run.connections = connections;
        runs.push_back(std::move(run));
    }
    std::vector<std::thread> threads;
    for (Run& run : runs) {
        threads.emplace_back([&run, &content, deadline_ms] {
            ExpiringShareOptions options;
            options.requests_per_address = 3; // before the last of four 1 MiB blocks
            options.hang_from = 1;
            ExpiringShare share(content, options);
            TempFolder folder;
            const auto t0 = std::chrono::steady_clock::now();
            run.output = run_quillmoor_cli(
                {"get", ExpiringShare::link, "--folder", folder.path().string(), "--resolver",
                 share.resolver_host(), "--connections", std::to_string(run.connections),
                 "--refresh-deadline-ms", std::to_string(deadline_ms)});
            run.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            run.kept = local_file(folder);
            run.resolves = share.resolves();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const Run& run : runs) {
        SCOPED_TRACE(std::to_string(run.connections) + " connections");
        EXPECT_EQ(run.output.exit_status, 1) << run.output.out << run.output.err;
        EXPECT_EQ(run.output.last_line(),
                  "下载地址已失效，重新解析分享链接也未能得到新的下载地址。")
            << run.output.out;
        EXPECT_NE(run.output.err.find("resolving the share link again"), std::string::npos)
            << run.output.err;
        EXPECT_LT(run.seconds, deadline_ms / 1000.0 + 10);
        // The first resolve, then one per refresh: each of them waits what is left of the
        // deadline, at most the 30 s a resolve may stall, and none follows a resolve that timed
        // out at the deadline (the full minute: two).
        EXPECT_EQ(run.resolves, deadline_ms > 30500 ? 3 : 2);
        EXPECT_GT(run.kept.size(), 0u);
        EXPECT_LT(run.kept.size(), content.size());
        EXPECT_TRUE(is_prefix(run.kept, content));
    }
}

TEST(ExpiringAddresses, AResolverThatNeverAnswersEndsTheRefreshesWithinTheirDeadline) {
    hung_resolver_ends_within(3000);
}

TEST(ExpiringAddresses, DISABLED_FullLengthResolverThatNeverAnswers) {
    hung_resolver_ends_within(60000);
}

TEST(ExpiringAddresses, TheFirstRequestIsRefreshedOnlyWhenItResumes) {
    const std::string content = pattern_bytes(500000);
    // The first address handed out is refused from its first request on.
    for (const std::size_t held : {std::size_t{100000}, std::size_t{0}}) {
        SCOPED_TRACE(held);
        ExpiringShareOptions options;
        options.fault = [](const RangeRequest& request) {
            RangeFault fault;
            if (request.target.ends_with("?a=0")) {
                fault.kind = RangeFault::Kind::status;
                fault.status = 403;
                fault.reason = "Forbidden";
            }
            return fault;
        };
        ExpiringShare share(content, options);
        TempFolder folder;
        write_file(folder.path() / ExpiringShare::name, content.substr(0, held));
        const CliOutput run = get(share, folder, 1);
        if (held > 0) {
            EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
            EXPECT_TRUE(local_file(folder) == content);
            EXPECT_EQ(share.resolves(), 2);
        } else {
            // Nothing had begun: an address refused from the start is not an expired one.
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.last_line(), "403 Forbidden");
            EXPECT_EQ(share.resolves(), 1);
            EXPECT_TRUE(local_file(folder).empty());
        }
    }
}

TEST(ExpiringAddresses, DownloadWithoutALinkSaysAFreshAddressIsNeeded) {
    const std::string content = pattern_bytes(1024 * 1024);
    ExpiringShareOptions options;
    options.requests_per_address = 5;
    ExpiringShare share(content, options);
    TempFolder folder;
    const std::string file = (folder.path() / "a.bin").string();
    const CliOutput run = run_quillmoor_cli({"download", share.fresh_address(), file});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.last_line(), "403 Forbidden");
    EXPECT_NE(run.err.find("a fresh address is needed"), std::string::npos) << run.err;
    EXPECT_TRUE(read_file(file) == content.substr(0, 5 * 20480));
}

// The address expires after six requests; every fresh one serves another version (ETag "B",
// other bytes past the first quarter). The first answer on the fresh address is the resume
// check: another version there stops the download at once, on every number of connections,
// with the file an exact prefix of the first version.
TEST(ChangingFile, ARefreshThatLeadsToAnotherVersionStopsAtOnce) {
    const std::string content = pattern_bytes(4 * 1024 * 1024);
    for (const int connections : {1, 4, 16, 64}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        ExpiringShareOptions options;
        options.requests_per_address = 6;
        options.fault = [&content](const RangeRequest& request) {
            RangeFault fault;
            const bool fresh = !request.target.ends_with("?a=0");
            fault.headers = fresh ? "ETag: \"B\"\r\n" : "ETag: \"A\"\r\n";
            fault.other_version = fresh;
            fault.other_from = static_cast<std::int64_t>(content.size() / 4);
            return fault;
        };
        ExpiringShare share(content, options);
        TempFolder folder;
        const auto t0 = std::chrono::steady_clock::now();
        // Blocks of 64 KiB: the first address expires well before the end.
        const CliOutput run =
            connections == 1
                ? get(share, folder, 1)
                : run_quillmoor_cli({"get", ExpiringShare::link, "--folder", folder.path().string(),
                                     "--resolver", share.resolver_host(), "--connections",
                                     std::to_string(connections), "--block-size", "64"});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_EQ(run.last_line(), changed_message) << run.err;
        EXPECT_LT(seconds, 10.0);
        EXPECT_GE(share.resolves(), 2) << "the address was refreshed";
        const std::string kept = local_file(folder);
        EXPECT_TRUE(is_prefix(kept, content));
        EXPECT_GT(kept.size(), 0u);
    }
}

TEST(ChangingFile, StopsBeforeAnyByteOfTheNewVersion) {
    const std::string content = pattern_bytes(4 * 1024 * 1024);
    struct Case {
        int connections;
        bool etag;
        bool last_modified;
    };
    for (const Case& c :
         {Case{1, true, true}, Case{1, false, true}, Case{1, true, false}, Case{4, true, true}}) {
        SCOPED_TRACE(std::to_string(c.connections) + " connections, etag " +
                     std::to_string(c.etag) + ", last-modified " + std::to_string(c.last_modified));
        ExpiringShareOptions options;
        const int k = c.connections == 1 ? 30 : 3;
        options.fault = [&c, k](const RangeRequest& request) {
            return version_after(request, k, c.etag, c.last_modified);
        };
        ExpiringShare share(content, options);
        TempFolder folder;
        // --block-size 64 makes 64 blocks of 64 KiB on four connections.
        const CliOutput run =
            c.connections == 1
                ? get(share, folder, 1)
                : run_quillmoor_cli({"get", ExpiringShare::link, "--folder", folder.path().string(),
                                     "--resolver", share.resolver_host(), "--connections", "4",
                                     "--block-size", "64"});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.last_line(), changed_message) << run.out;
        const std::string kept = local_file(folder);
        EXPECT_TRUE(is_prefix(kept, content));
        EXPECT_GT(kept.size(), 0u);
        EXPECT_LT(kept.size(), content.size());
    }
}

TEST(ResolverSize, AServerThatNeverStatesATotalStopsAtTheResolversSize) {
    // Not a whole number of blocks: the last answer runs past the end and is cut there. A whole
    // number of 20 KB blocks: the last answer of one connection ends exactly at the size.
    for (const auto& [connections, size] :
         {std::pair{1, 1024 * 1024 + 777}, std::pair{4, 1024 * 1024 + 777},
          std::pair{1, 51 * 20480}, std::pair{4, 51 * 20480}, std::pair{16, 51 * 20480},
          std::pair{64, 51 * 20480}}) {
        SCOPED_TRACE(std::to_string(connections) + " connections, " + std::to_string(size));
        const std::string content = pattern_bytes(static_cast<std::size_t>(size));
        ExpiringShareOptions options;
        options.fault = [](const RangeRequest&) {
            RangeFault fault;
            fault.kind = RangeFault::Kind::unstated_total;
            return fault;
        };
        ExpiringShare share(content, options);
        TempFolder folder;
        const CliOutput run = get(share, folder, connections);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_TRUE(local_file(folder) == content);
    }
}

TEST(ResolverSize, AStatedTotalThatDiffersStopsBeforeAppending) {
    const std::string content = pattern_bytes(100000);
    ExpiringShareOptions options;
    options.describe = [](int, std::string& size, std::string&) {
        size = "99999";
    };
    ExpiringShare share(content, options);
    TempFolder folder;
    const CliOutput run = get(share, folder, 1);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.last_line(), changed_message);
    EXPECT_TRUE(local_file(folder).empty());
}

} // namespace
} // namespace quillmoor::testing
