// quillmoor-cli download and get, the built program, against servers on 127.0.0.1 that the
// test runs: its own ranged server and quillmoor-share's service.
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "share/share_catalog.h"
#include "share/share_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/wait.h>

namespace quillmoor::testing {
namespace {

// exit_status stays -1 when popen fails or the process did not exit normally.
struct CliRun {
    int exit_status = -1;
    std::string output; // standard output
    // Drops one trailing newline, then takes the text after the last '\n': "a\nb\n" gives "b".
    // With no '\n', rfind's npos plus one wraps to 0 and the whole text is returned.
    std::string last_line() const {
        std::string text = output;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text.substr(text.rfind('\n') + 1);
    }
};

// Runs quillmoor-cli with args (each single-quoted for the shell; none holds a quote); with
// progress, standard error (the progress line) is read too.
CliRun run_cli(const std::vector<std::string>& args, bool progress = false) {
    std::string command = "'" QUILLMOOR_BIN_DIR "/quillmoor-cli'";
    for (const auto& a : args) {
        command += " '" + a + "'";
    }
    // With progress, standard error is merged into the captured output; otherwise it is discarded,
    // so output holds standard output alone.
    command += progress ? " 2>&1" : " 2>/dev/null";
    CliRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    // A process ended by a signal counts as -1, which no case expects.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Serves content with ranges at /file.bin only; any other target gets 404 "Nothing Here", whose
// reason phrase the tests expect to see.
class CliDownload : public ::testing::Test {
protected:
    // 70000 bytes, shown as 68.3 KiB.
    std::string content = pattern_bytes(70000);
    RawHttpServer server{[this](const RawRequest& r) {
        if (r.target != "/file.bin") {
            return RawAnswer{404, "Nothing Here", {}, "", 0};
        }
        return ranged_answer(r, content);
    }};
    TempFolder folder;
    std::string local(std::string_view name) const { return (folder.path() / name).string(); }
};

TEST_F(CliDownload, DownloadsTheFileAndSaysSo) {
    const CliRun run = run_cli({"download", server.url("/file.bin"), local("下载.bin")});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.last_line(), "下载完毕");
    EXPECT_TRUE(read_file(local("下载.bin")) == content);
    // With 20480-byte blocks, 70000 bytes take 3 full requests plus one of 8560.
    EXPECT_EQ(server.requests().size(), 4u); // 20 KB blocks
}

TEST_F(CliDownload, ShowsTheWholeSizeOnTheProgressLine) {
    const CliRun run = run_cli({"download", server.url("/file.bin"), local("a")}, true);
    EXPECT_NE(run.output.find("68.3 KiB / 68.3 KiB  100%"), std::string::npos) << run.output;
}

TEST_F(CliDownload, TakesTheBlockSizeInKilobytes) {
    const CliRun run =
        run_cli({"download", "--block-size", "8", server.url("/file.bin"), local("a")});
    EXPECT_EQ(run.exit_status, 0);
    // A KB here is 1024 bytes: block 8 asks for bytes 0 to 8191. 70000 is 8 full blocks plus 5464
    // bytes, hence 9 requests.
    EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=0-8191");
    EXPECT_EQ(server.requests().size(), 9u);
    EXPECT_TRUE(read_file(local("a")) == content);
}

TEST_F(CliDownload, AServerErrorGivesItsReasonPhraseAndAFailure) {
    const CliRun run = run_cli({"download", server.url("/missing"), local("a")});
    EXPECT_NE(run.exit_status, 0);
    // The file is expected to exist but stay empty after the failure.
    EXPECT_EQ(run.last_line(), "404 Nothing Here");
    EXPECT_EQ(read_file(local("a")), "");
}

TEST_F(CliDownload, RefusesBadArguments) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"download"},
             {"download", server.url("/file.bin"), local("a"), "--block-size", "256"},
             {"get"}}) {
        EXPECT_EQ(run_cli(args).exit_status, 2);
    }
    // Every refused command line exits before any request reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

// The exit status is 0 exactly when the file was completed, whatever the server says.
struct ExitCase {
    const char* name;
    // Taken as a prefix of the content plus "x", so 70001 is the whole file and one extra byte.
    std::size_t local_before; // bytes of the remote file held at start; 70001: one byte more
    // Called with the request, its index in arrival order (0 for the first) and the full content.
    std::function<RawAnswer(const RawRequest&, int, const std::string&)> serve;
    int exit_status;
    const char* last_line;
    std::size_t local_after; // bytes held at the end, an exact prefix (or the file as it was)
};

const ExitCase exit_cases[] = {
    {"complete", 0,
     [](const RawRequest& r, int, const std::string& c) { return ranged_answer(r, c); }, 0,
     "下载完毕", 70000},
    {"416_after_a_larger_total", 30000,
     [](const RawRequest& r, int i, const std::string& c) {
         // Only the first request is served; each later one gets 416. 50480 is 30000 held plus one
         // 20480-byte block, written before the 416.
         return i == 0 ? ranged_answer(r, c) : RawAnswer{416, "Range Not Satisfiable", {}, "", 0};
     },
     1, "服务器上的文件已经改变，请重新下载！", 50480},
    {"500_saying_done", 30000,
     [](const RawRequest&, int, const std::string&) {
         // The reason phrase is sent in cp936; the expected last line shows it decoded back to
         // UTF-8, and exit 1 shows its text does not count as success.
         return RawAnswer{500, utf8_to_cp936("下载完毕"), {}, "", 0};
     },
     1, "500 下载完毕", 30000},
    {"416_to_the_resume_check_of_a_whole_file", 70000,
     [](const RawRequest&, int, const std::string&) {
         // The local file is already whole, and every request, including the resume check, is
         // answered 416.
         return RawAnswer{416, "Range Not Satisfiable", {}, "", 0};
     },
     1, "本地文件与服务器上的文件不一致！", 70000},
    {"reason_with_c1_controls", 30000,
     [](const RawRequest&, int, const std::string&) {
         // GB18030's four-byte forms of U+009B (CSI) and U+0085 (NEL).
         return RawAnswer{502, "Bad\x81\x30\x83\x37[31mRED\x81\x30\x81\x35", {}, "", 0};
     },
     1, "502 Bad\\u009b[31mRED\\u0085", 30000},
    {"local_file_longer_than_the_remote_file", 70001,
     [](const RawRequest& r, int, const std::string& c) { return ranged_answer(r, c); }, 1,
     "本地文件与服务器上的文件不一致！", 70001},
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.name;
}

class CliExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliExit, IsZeroOnlyForACompleteFile) {
    const ExitCase& c = GetParam();
    const std::string content = pattern_bytes(70000);
    int index = 0;
    // index is captured by reference and goes up with each request, so serve sees 0, 1, 2 in turn.
    RawHttpServer server([&](const RawRequest& r) { return c.serve(r, index++, content); });
    TempFolder folder;
    const auto path = folder.path() / "a.bin";
    const std::string before = (content + "x").substr(0, c.local_before);
    write_file(path, before);
    const CliRun run = run_cli({"download", server.url("/file.bin"), path.string()});
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.last_line(), c.last_line);
    // The file must end as exactly local_after bytes of the content plus "x".
    EXPECT_TRUE(read_file(path) == (content + "x").substr(0, c.local_after));
}

// Each instance is named after its case, e.g. Cases/CliExit.IsZeroOnlyForACompleteFile/complete.
INSTANTIATE_TEST_SUITE_P(Cases, CliExit, ::testing::ValuesIn(exit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliGet, AServerErrorSayingDoneIsAFailure) {
    // One server plays the resolver and the download server, which answers 500 "下载完毕".
    RawHttpServer server([](const RawRequest& r) {
        // Resolver requests come under /baidu/. The answer's download address points back to this
        // server through the request's Host header, and everything else gets the 500.
        if (r.target.starts_with("/baidu/")) {
            return RawAnswer{200,
                             "OK",
                             {},
                             R"({"name": "a.bin", "size": "9", "download": "http://)" +
                                 r.header("Host") + R"(/file", "md5": "0", })",
                             0};
        }
        return RawAnswer{500, utf8_to_cp936("下载完毕"), {}, "", 0};
    });
    TempFolder folder;
    const CliRun run =
        run_cli({"get", "https://pan.example/s/1", "--folder", folder.path().string(), "--resolver",
                 "127.0.0.1:" + std::to_string(server.port())});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.last_line(), "500 下载完毕");
    // The file is named a.bin, as the resolver's answer says, and is expected to exist but stay
    // empty.
    EXPECT_EQ(read_file(folder.path() / "a.bin"), "");
}

TEST(CliGet, ResolvesThenDownloadsIntoTheFolder) {
    TempFolder shared;
    TempFolder local;
    const std::string content = pattern_bytes(45000);
    write_file(shared.path() / "共享.bin", content);
    share::ShareServer server(share::ShareCatalog::scan(shared.path()));
    // Port 0 lets the system choose; start returns the chosen port, and a port not above 0 means
    // the server did not start.
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);

    // An empty link results if the catalog lacks the file, and the run below is then expected to
    // fail.
    const std::string link = server.catalog().link_of("共享.bin").value_or("");
    const std::string resolver = "127.0.0.1:" + std::to_string(port);
    // The folder does not exist before the run; the get command is expected to create it.
    const std::string target = (local.path() / "new").string(); // created by the command
    const CliRun run = run_cli({"get", link, "--folder", target, "--resolver", resolver});
    const CliRun unknown = run_cli({"get", std::string(share::share_link_prefix) + "00000000",
                                    "--folder", target, "--resolver", resolver});
    // Stopped only after both runs, since each needs the service as its resolver.
    server.stop();

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.last_line(), "下载完毕");
    EXPECT_TRUE(read_file(local.path() / "new" / "共享.bin") == content);
    EXPECT_NE(unknown.exit_status, 0);
    // Nothing to download: the reason on standard error, no download message on standard output.
    EXPECT_EQ(unknown.output, "");
}

} // namespace
} // namespace quillmoor::testing
