// One version per download, over every number of connections: nodes of a CDN out of step after
// a file was replaced (two validators, two versions), nodes that stamp their own validators on
// the same bytes, a second copy of a piece from a node that serves other bytes under the same
// validators, and an honest short answer. Every end is the whole file of one version or an
// exact prefix of it, with the changed text; never a file of two versions reported complete.
#include "base/digest.h"
#include "cli/transfer_words.h"
#include "download/transfer.h"
#include "download_reports.h"
#include "range_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace quillmoor::testing {
namespace {

constexpr const char* changed_message = "服务器上的文件已经改变，请重新下载！";

struct RunResult {
    bool ok = false;
    TransferOutcome outcome;
    std::string message; // UTF-8
};

// One start of the transfer from url into path; with_md5: the file's MD5 is known (as the
// resolver's or --md5), md5 being the digest it must have.
RunResult run(const std::string& url, const Text& path, int connections,
              const std::string& md5 = {}) {
    RunResult out;
    Reports reports;
    Transfer transfer;
    transfer.init(reports.progress_routine(), reports.finish_routine());
    std::vector<ExpectedDigest> digests;
    if (!md5.empty()) {
        digests.push_back({DigestKind::md5, md5});
    }
    out.ok = transfer.start(
        {.url = url, .path = path, .connections = connections, .digests = std::move(digests)});
    out.outcome = transfer.outcome();
    out.message = cp936_to_utf8(out.outcome.message);
    return out;
}

std::string md5_of(const std::string& bytes) {
    Digest d(DigestKind::md5);
    d.update(bytes);
    return d.hex();
}

bool is_prefix(const std::string& got, const std::string& of) {
    return got.size() <= of.size() && of.compare(0, got.size(), got) == 0;
}

// Never two versions in one file: either the whole first version, reported complete, or an
// exact prefix of it with the changed text.
void expect_one_version(const RunResult& r, const std::string& got, const std::string& version,
                        const std::string& what) {
    if (r.ok) {
        EXPECT_TRUE(got == version) << what << ": complete, yet not the first version";
    } else {
        EXPECT_EQ(r.message, changed_message) << what;
        EXPECT_TRUE(is_prefix(got, version)) << what << ": not a prefix of the first version";
    }
}

// A server whose answers alternate between version A (ETag "A") and version B (ETag "B"),
// which equals A in its first half and differs after it. Without a digest the download never
// completes with bytes of B; with A's MD5 it is A exactly or a clear stop.
TEST(OneVersion, AlternatingValidatorsNeverMixTwoVersions) {
    const std::string content = pattern_bytes(8 * 1024 * 1024);
    for (const int connections : {1, 4, 16, 64}) {
        for (const bool digest : {false, true}) {
            const std::string what =
                std::to_string(connections) + " connections" + (digest ? ", with MD5" : "");
            RangeServerOptions options;
            options.fault = [&content](const RangeRequest& r) {
                RangeFault f;
                const bool b = r.index % 2 == 1;
                f.headers = b ? "ETag: \"B\"\r\n" : "ETag: \"A\"\r\n";
                f.other_version = b;
                f.other_from = static_cast<std::int64_t>(content.size() / 2);
                return f;
            };
            RangeServer server(content, options);
            TempFolder folder;
            const RunResult r =
                run(server.url(), folder.file("f"), connections, digest ? md5_of(content) : "");
            expect_one_version(r, read_file(folder.path() / "f"), content, what);
        }
    }
}

// Each connection's node stamps its own ETag on the same bytes. Without a digest only the
// first node's answers are written (the others are set aside, and their connections rest); with
// one, every node's answers are used and the digest proves them. Exact either way, at most 2.1
// (1.1 with the digest) times the file fetched, and at most 4 x N + 16 connections opened.
TEST(OneVersion, ValidatorsPerConnectionOverTheSameBytes) {
    // Each connection set aside costs what the server sent before it ended (a socket's buffers
    // on loopback): 16 MiB keeps that below the file's size at 64 connections.
    const std::string content = pattern_bytes(16 * 1024 * 1024);
    for (const int connections : {4, 16, 64}) {
        for (const bool digest : {false, true}) {
            const std::string what =
                std::to_string(connections) + " connections" + (digest ? ", with MD5" : "");
            RangeServerOptions options;
            // Paced, so that the bytes sent are counted as they go, also on answers cut short.
            options.bytes_per_second = 64 * 1024 * 1024;
            options.fault = [](const RangeRequest& r) {
                RangeFault f;
                f.headers = "ETag: \"node-" + std::to_string(r.connection) + "\"\r\n";
                return f;
            };
            RangeServer server(content, options);
            TempFolder folder;
            const RunResult r =
                run(server.url(), folder.file("f"), connections, digest ? md5_of(content) : "");
            EXPECT_TRUE(r.ok) << what << ": " << r.message;
            EXPECT_TRUE(read_file(folder.path() / "f") == content) << what;
            EXPECT_FALSE(cli::note_words(r.outcome.note).empty()) << what;
            const double fetched =
                static_cast<double>(server.body_bytes_sent()) / static_cast<double>(content.size());
            EXPECT_LE(fetched, digest ? 1.1 : 2.1) << what;
            EXPECT_LE(server.connections(), 4 * connections + 16) << what;
        }
    }
}

// The first node serves the file; every later answer, on any connection, comes from a node
// that stamps its own ETag: with the same bytes or with other bytes. Without a digest nothing
// can prove them, so the download stops as changed and says what would let it go on; with the
// MD5 the same bytes complete, proven, and other bytes stop as changed.
TEST(OneVersion, AnswersOfOtherValidatorsNeedADigestToBeUsed) {
    const std::string content = pattern_bytes(2 * 1024 * 1024);
    const struct {
        bool other_bytes;
        bool digest;
        bool ok;
    } cases[] = {
        {false, false, false}, {false, true, true}, {true, false, false}, {true, true, false}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.other_bytes ? "other bytes" : "same bytes") +
                                 (c.digest ? ", with MD5" : "");
        RangeServerOptions options;
        const bool other = c.other_bytes;
        options.fault = [other](const RangeRequest& r) {
            RangeFault f;
            f.headers = "ETag: \"node-" + std::to_string(r.index == 0 ? 0 : 1) + "\"\r\n";
            f.other_version = other && r.index > 0;
            return f;
        };
        RangeServer server(content, options);
        TempFolder folder;
        const RunResult r = run(server.url(), folder.file("f"), 4, c.digest ? md5_of(content) : "");
        const std::string got = read_file(folder.path() / "f");
        EXPECT_EQ(r.ok, c.ok) << what << ": " << r.message;
        expect_one_version(r, got, content, what);
        if (!c.digest) {
            const std::string note = cli::note_words(r.outcome.note);
            EXPECT_NE(note.find("MD5"), std::string::npos) << what << ": " << note;
        } else if (c.ok) {
            EXPECT_NE(cli::note_words(r.outcome.note).find("proved"), std::string::npos) << what;
        }
    }
}

// Every 4th connection is slow; every second copy of bytes a slow connection was asked for (a
// race, a take-over, a replacement, the second half of a split) goes to a stale node that serves
// other bytes under the same ETag. Each such copy overlaps bytes of the first and is compared
// with them: the download never completes with the stale bytes, and stops as changed with the
// file an exact prefix.
TEST(OneVersion, ASecondCopyWithOtherBytesUnderTheSameValidatorsStops) {
    const std::string content = pattern_bytes(6 * 1024 * 1024);
    for (const int connections : {4, 16, 64}) {
        RangeServerOptions options;
        options.rate = [](int c, std::int64_t) {
            return c % 4 == 3 ? 16000 : 4000000;
        };
        std::mutex mutex;
        std::vector<RangeRequest> asked;
        int stale = 0;
        options.fault = [&](const RangeRequest& r) {
            RangeFault f;
            f.headers = "ETag: \"A\"\r\n";
            const std::lock_guard lock(mutex);
            for (const RangeRequest& e : asked) {
                if (e.connection % 4 == 3 && r.first >= e.first && r.first <= e.last) {
                    f.other_version = true;
                }
            }
            stale += f.other_version ? 1 : 0;
            asked.push_back(r);
            return f;
        };
        RangeServer server(content, options);
        TempFolder folder;
        const RunResult r = run(server.url(), folder.file("f"), connections);
        const std::string what = std::to_string(connections) + " connections";
        expect_one_version(r, read_file(folder.path() / "f"), content, what);
        const std::lock_guard lock(mutex);
        EXPECT_GT(stale, 0) << what << ": no second copy was asked";
        EXPECT_FALSE(r.ok && stale > 0) << what << ": a stale copy went unnoticed";
    }
}

// The first answer carries only the first 100 bytes of what was asked, with the file's true
// length: what came is kept and the rest asked for, as one connection does.
TEST(OneVersion, AShortFirstAnswerIsKeptAndTheRestAskedFor) {
    const std::string content = pattern_bytes(3 * 1024 * 1024 + 5);
    for (const int connections : {1, 4, 16, 64}) {
        RangeServerOptions options;
        options.fault = [](const RangeRequest& r) {
            RangeFault f;
            f.short_bytes = r.index == 0 ? 100 : 0;
            return f;
        };
        RangeServer server(content, options);
        TempFolder folder;
        const RunResult r = run(server.url(), folder.file("f"), connections);
        EXPECT_TRUE(r.ok) << connections << ": " << r.message;
        EXPECT_TRUE(read_file(folder.path() / "f") == content) << connections;
    }
}

} // namespace
} // namespace quillmoor::testing
