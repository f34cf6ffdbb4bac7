// What quillmoor-cli says when a resolve fails, against quillmoor-share's service and resolvers
// of the test's own on 127.0.0.1: each failure with its line and what to do; a list whose
// resolver never answers ends after three links; download without FILE takes the server's name.
#include "cli_process.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "share/share_catalog.h"
#include "share/share_link.h"
#include "share/share_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace quillmoor::testing {
namespace {

class CliHints : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port; start returns the port actually bound, and 0
        // or less fails the test here.
        port = server.start("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        // value_or("") turns a missing catalog entry into an empty link, so the assertion below
        // fails instead of throwing. The link must carry "?pwd=" so the tests can strip the pass
        // code from it.
        link = server.catalog().link_of("报告.bin").value_or("");
        ASSERT_NE(link.find("?pwd="), std::string::npos);
    }
    void TearDown() override { server.stop(); }

    // Members are initialized in declaration order, so shared and content must stay above server,
    // whose initializer uses both.
    TempFolder shared;
    TempFolder local;
    std::string content = pattern_bytes(30000);
    // The lambda runs immediately: it writes the file first, so that the catalog scan finds it
    // when the server is built.
    share::ShareServer server{[this] {
        write_file(shared.path() / "报告.bin", content);
        return share::ShareCatalog::scan(shared.path());
    }()};
    int port = 0;
    std::string link; // with its pass code
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST_F(CliHints, EachFailedResolveSaysWhatToDo) {
    // bare is the link up to "?", which drops its pass code.
    const std::string bare = link.substr(0, link.find('?'));
    // A port on which the test expects no listener, which gives the "unreachable" case.
    const std::string dead = "127.0.0.1:" + std::to_string(unused_local_port());
    // The resolver chooses its answer by the ending of the target. "busy" gets the 429 message,
    // "padded" gets the known 403 message followed by 300 spaces, and any other target gets a 403
    // with an extra field, so only "busy" sends a body that is exactly a known message.
    RawHttpServer resolver{[](const RawRequest& r) {
        // A resolver of the test's own: the share service's messages, whole or spoiled.
        if (r.target.ends_with("busy")) {
            return RawAnswer{429,
                             "Too Many Requests",
                             {},
                             R"({"error": "too many wrong pass codes; try again later"})",
                             0};
        }
        if (r.target.ends_with("padded")) {
            return RawAnswer{
                403, "Forbidden", {}, R"({"error": "wrong pass code"})" + std::string(300, ' '), 0};
        }
        return RawAnswer{403, "Forbidden", {}, R"({"error": "wrong pass code", "more": 1})", 0};
    }};
    const std::string own = "127.0.0.1:" + std::to_string(resolver.port());
    struct Case {
        const char* name;
        std::string link;
        std::string host;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"no pass code", bare, host(),
         "this link needs its 提取码 (add ?pwd=CODE or paste the whole share text)."},
        {"wrong pass code", bare + "?pwd=zz99", host(),
         "the 提取码 is wrong (check it against the share text, or paste the whole share text)."},
        {"unknown link", std::string(share::share_link_prefix) + "00000000", host(),
         "the resolver at " + host() +
             " does not know this link (check that it is whole and still shared)."},
        {"unreachable", link, dead,
         "the resolver at " + dead +
             " cannot be reached. Start the local service: systemctl --user start "
             "quillmoor-share, or quillmoor-share FOLDER."},
        {"too many tries", "L/busy", own,
         "too many wrong 提取码 for this link lately: the resolver at " + own +
             " asks to try later."},
        // Bodies that are not exactly a known message give the status words only.
        {"long body", "L/padded", own,
         "the resolver at " + own + " answered with an error: 403 Forbidden."},
        {"other fields", "L/other", own,
         "the resolver at " + own + " answered with an error: 403 Forbidden."},
    };
    // Each case runs both resolve and get, because both must print the same single line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliOutput resolved = run_quillmoor_cli({"resolve", c.link, "--resolver", c.host});
        EXPECT_EQ(resolved.exit_status, 1);
        // Comparing the whole of stderr proves that the hint is the only thing printed.
        EXPECT_EQ(resolved.err, "quillmoor-cli: " + c.said + "\n");
        const CliOutput got = run_quillmoor_cli(
            {"get", c.link, "--folder", local.path().string(), "--resolver", c.host});
        EXPECT_EQ(got.exit_status, 1);
        EXPECT_EQ(got.err, "quillmoor-cli: " + c.said + "\n");
        // An empty stdout shows that get stopped at the resolve and never reached the download.
        EXPECT_EQ(got.out, ""); // no download was tried
    }
    // None of the failed cases may leave even an empty file behind.
    EXPECT_TRUE(std::filesystem::is_empty(local.path()));
    // With its pass code the same link resolves and downloads.
    const CliOutput whole =
        run_quillmoor_cli({"get", link, "--folder", local.path().string(), "--resolver", host()});
    EXPECT_EQ(whole.exit_status, 0) << whole.err;
    EXPECT_TRUE(read_file(local.path() / "报告.bin") == content);
}

TEST_F(CliHints, AListEndsAfterThreeLinksTheResolverNeverAnswers) {
    // A resolver that takes every request and holds it far beyond the shortened wait.
    RawHttpServer silent{[](const RawRequest&) {
        return RawAnswer{200, "OK", {}, "{}", 20000};
    }};
    const std::string own = "127.0.0.1:" + std::to_string(silent.port());
    // --resolve-wait-ms 300 shortens the wait, which is why the message says 0.3 s. L1 to L3 each
    // stall, and the third like failure ends the list before L4.
    const CliOutput run =
        run_quillmoor_cli({"get", "L1", "L2", "L3", "L4", "L5", "--folder", local.path().string(),
                           "--resolver", own, "--resolve-wait-ms", "300"});
    EXPECT_EQ(run.exit_status, 1);
    const std::string slow =
        "failed: the resolver at " + own + " did not answer within 0.3 s, or stalled.";
    // The summary must end stderr, with each untried link marked "not started".
    EXPECT_TRUE(run.err.ends_with(
        "quillmoor-cli: the resolver failed 3 links in a row the same way; the list ends here "
        "(2 links not tried). Run it again when the resolver works.\n"
        "quillmoor-cli: 0 of 5 links saved:\n"
        "  L1: " +
        slow + "\n  L2: " + slow + "\n  L3: " + slow + "\n  L4: not started\n  L5: not started\n"))
        << run.err;
    // Only three requests reached the resolver, which confirms that L4 and L5 were never sent.
    EXPECT_EQ(silent.requests().size(), 3u);
    // The test-only option is not in the help.
    const CliOutput help = run_quillmoor_cli({"get", "--help"});
    EXPECT_EQ(help.out.find("resolve-wait"), std::string::npos);
}

TEST_F(CliHints, DownloadWithoutFileTakesTheServersName) {
    // The download address is read from resolve's output: the text after the marker, up to the end
    // of its line.
    const CliOutput resolved = run_quillmoor_cli({"resolve", link, "--resolver", host()});
    const std::string marker = "文件地址：";
    const std::size_t at = resolved.out.find(marker);
    ASSERT_NE(at, std::string::npos) << resolved.out;
    std::string url = resolved.out.substr(at + marker.size());
    url.erase(url.find('\n'));

    // name: what the server sends as Content-Disposition; saved: the file's name then.
    struct Case {
        const char* name;
        std::string disposition;
        std::string saved;
    };
    const std::string long_name = std::string(300, 'l') + ".bin";
    // Each "文" takes 3 bytes. 83 of them are 249 bytes, and with ".pdf" that makes 253. A 84th
    // would bring the name to 256 bytes, more than 255.
    std::string cjk_encoded; // 3400 characters, 10200 bytes
    std::string cjk_kept;    // the 83 of them (249 bytes) that fit beside ".pdf"
    for (int i = 0; i < 3400; ++i) {
        cjk_encoded += "%E6%96%87";
        cjk_kept += i < 83 ? "文" : "";
    }
    const std::vector<Case> cases = {
        {"utf-8", "attachment; filename=\"_.bin\"; filename*=UTF-8''%E6%96%B0.bin", "新.bin"},
        {"quoted", "attachment; filename=\"a b.txt\"", "a b.txt"},
        {"hidden", "attachment; filename=\".profile\"", "_profile"},
        {"very long", "attachment; filename=\"" + long_name + "\"", std::string(251, 'l') + ".bin"},
        // 10 KB names: shortened to 255 bytes between whole characters, keeping the extension.
        {"10 KB", "attachment; filename=\"" + std::string(10240, 'n') + ".pdf\"",
         std::string(251, 'n') + ".pdf"},
        {"10 KB of CJK, encoded", "attachment; filename*=UTF-8''" + cjk_encoded + ".pdf",
         cjk_kept + ".pdf"},
        {"right-to-left override", "attachment; filename*=UTF-8''invoice%E2%80%AEfdp.exe",
         "invoice_fdp.exe"},
        // Refused: the address's own name.
        {"up", "attachment; filename=\"../x\"", "file.bin"},
        {"up, encoded", "attachment; filename*=UTF-8''..%2Fx", "file.bin"},
        {"absolute", "attachment; filename=\"/etc/passwd\"", "file.bin"},
        {"empty", "attachment; filename=\"\"", "file.bin"},
        {"dot dot", "attachment; filename=\"..\"", "file.bin"},
        {"control", "attachment; filename*=UTF-8''a%1B%5B2J", "file.bin"},
        {"no utf-8", "attachment; filename=\"\xFF\xFE.bin\"", "file.bin"},
        {"none", "", "file.bin"},
    };
    // disposition is captured by reference, so each case sets it before its run. While it is
    // empty, the answer carries no Content-Disposition header.
    std::string disposition;
    RawHttpServer files{[&](const RawRequest& r) {
        RawAnswer answer = ranged_answer(r, content);
        if (!disposition.empty()) {
            answer.headers.emplace_back("Content-Disposition", disposition);
        }
        return answer;
    }};
    // download without FILE saves into the current directory, so each case switches into here/in
    // and switches back right after the run. The cwd is restored before any check, so a failing
    // check does not leave the process inside a folder that is about to be removed.
    const auto before = std::filesystem::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "in" subfolder makes a name like "../x" land at here/x, which the check below looks
        // for.
        TempFolder here;
        std::filesystem::create_directory(here.path() / "in");
        disposition = c.disposition;
        std::filesystem::current_path(here.path() / "in");
        const CliOutput run = run_quillmoor_cli({"download", files.url("/file.bin"), "-q"});
        std::filesystem::current_path(before);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // The folder must hold exactly one entry, named as the case expects.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(here.path() / "in")) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{c.saved});
        EXPECT_TRUE(read_file(here.path() / "in" / c.saved) == content);
        EXPECT_FALSE(std::filesystem::exists(here.path() / "x")); // nothing beside the folder
    }
    // The share service's own address: a code, while its answers name the file.
    std::filesystem::current_path(local.path());
    const CliOutput shared_run = run_quillmoor_cli({"download", url, "-q"});
    std::filesystem::current_path(before);
    EXPECT_EQ(shared_run.exit_status, 0) << shared_run.err;
    EXPECT_TRUE(read_file(local.path() / "报告.bin") == content);
}

TEST_F(CliHints, AKeptFileSaysWhatToDo) {
    // broken is read by the server lambda on each request, so a case can switch the server to 503
    // before its run.
    bool broken = false;
    RawHttpServer files{[&](const RawRequest& r) {
        return broken ? RawAnswer{503, "Busy", {}, "", 0} : ranged_answer(r, content);
    }};
    struct Case {
        const char* name;
        bool broken;
        // Both cases leave 1000 bytes in place, which the message reports as the kept size.
        std::string local; // the file's bytes before the command
        std::string said;  // the last line on standard error, after the path
    };
    const std::vector<Case> cases = {
        {"server down", true, content.substr(0, 1000),
         " is left as it was (1000 bytes); the same command resumes after it."},
        {"other bytes", false, std::string(1000, 'y'),
         " holds other bytes than the server's file and is left as it was (1000 bytes): use -o "
         "NAME or remove it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        broken = c.broken;
        const std::string target = (local.path() / "kept.bin").string();
        // A file is already present at the target before the command runs. The last check proves
        // that the command leaves it byte for byte as it was.
        write_file(target, c.local);
        const CliOutput run = run_quillmoor_cli({"download", files.url("/kept.bin"), target});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(run.err.ends_with("quillmoor-cli: " + target + c.said + "\n")) << run.err;
        EXPECT_EQ(read_file(target), c.local);
    }
}

} // namespace
} // namespace quillmoor::testing
