// What quillmoor-cli says on standard error about a resolve and about the MD5 check, against a
// resolver and a ranged server on 127.0.0.1 that the test runs.
#include "base/md5.h"
#include "cli_process.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmoor::testing {
namespace {

// Returns an uppercase copy, which shows that an MD5 given in capitals is still taken. Each char
// goes through unsigned char first, because std::toupper is undefined for negative values other
// than EOF.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Fixture for the message tests: each test gets its own content, a ranged file server over it and
// a resolver whose answer can be swapped. Members are built in declaration order, and that order
// matters: content_md5 reads content, host reads resolver's port and target reads folder's path,
// so moving a member above the one it reads would use an unbuilt object.
class CliMessages : public ::testing::Test {
protected:
    std::string content = pattern_bytes(70000);
    // Computed once, at construction, by a lambda called on the spot; later changes to content,
    // such as the resize in GetSaysWhereAnUnfinishedFileIsKept, leave it as the hash of the 70000
    // bytes.
    std::string content_md5 = [this] {
        Md5 md5;
        md5.update(content);
        return md5.hex();
    }();
    // The handler reads content through this at each request, so a test that changes content
    // changes what is served.
    RawHttpServer files{[this](const RawRequest& r) {
        return ranged_answer(r, content);
    }};
    // What the resolver answers; by default a whole answer with md5 as its MD5.
    std::string md5;
    // A std::function so a test can reassign it; the default answer puts the current value of md5
    // into the JSON at request time, so setting md5 before a run is enough.
    std::function<RawAnswer(const RawRequest&)> answer = [this](const RawRequest&) {
        return RawAnswer{200,
                         "OK",
                         {},
                         "{\"name\": \"file.bin\", \"size\": \"70000\", \"download\": \"" +
                             files.url("/file.bin") + "\", \"md5\": \"" + md5 + "\", \"ok\": 1}",
                         0};
    };
    // Calls answer anew for each request, which is why reassigning answer takes effect on the next
    // run without restarting the server.
    RawHttpServer resolver{[this](const RawRequest& r) {
        return answer(r);
    }};
    std::string host = "127.0.0.1:" + std::to_string(resolver.port());
    TempFolder folder;
    std::string target = (folder.path() / "file.bin").string();

    // Runs "get LINK" into the fixture's folder against the test's resolver; extra options are
    // appended after the fixed ones.
    CliOutput get(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"get",        "LINK", "--folder", folder.path().string(),
                                         "--resolver", host};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_quillmoor_cli(args);
    }
};

TEST_F(CliMessages, AFailedResolveSaysWhy) {
    struct Case {
        const char* name;
        RawAnswer answer;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"error",
         {503, "Busy\x1b[2J\r\x07 now", {}, "{\"msg\": \"later\"}", 0},
         "the resolver at " + host + " answered with an error: 503 Busy\\x1b[2J\\x0d\\x07 now."},
        // GB18030's four-byte forms of U+009B (CSI) and U+0085 (NEL).
        {"error_with_c1_controls",
         {502, "Bad\x81\x30\x83\x37[2J\x81\x30\x81\x35 gateway", {}, "", 0},
         "the resolver at " + host + " answered with an error: 502 Bad\\u009b[2J\\u0085 gateway."},
        {"error_without_reason",
         {404, "", {}, "", 0},
         "the resolver at " + host + " answered with an error: 404."},
        {"no_address",
         {200, "OK", {}, "{\"name\": \"a\", \"size\": \"1\", \"md5\": \"\", }", 0},
         "the resolver at " + host +
             " does not know this link (check that it is whole and still "
             "shared)."},
        // An answer over the 1 MiB bound is no answer, however it began.
        {"answer_too_long",
         {200, "OK", {}, "{\"download\": \"http://x/\", " + std::string(1 << 20, ' ') + "}", 0},
         "the answer of the resolver at " + host + " is over 1 MiB: it is no resolve result."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures c by reference, which holds because both runs that use it finish within this
        // iteration.
        answer = [&c](const RawRequest&) {
            return c.answer;
        };
        const CliOutput resolved = run_quillmoor_cli({"resolve", "LINK", "--resolver", host});
        EXPECT_EQ(resolved.exit_status, 1);
        EXPECT_EQ(resolved.err, "quillmoor-cli: " + c.said + "\n");
        // The four result lines stay as they are.
        EXPECT_TRUE(resolved.out.starts_with("文件名称：")) << resolved.out;
        EXPECT_EQ(std::count(resolved.out.begin(), resolved.out.end(), '\n'), 4);

        const CliOutput got = get();
        EXPECT_EQ(got.exit_status, 1);
        EXPECT_EQ(got.out, ""); // no download was tried, so no download message
        EXPECT_EQ(got.err, "quillmoor-cli: " + c.said + "\n");
    }
    // Nothing listens: the resolver cannot be reached.
    const std::string dead = "127.0.0.1:" + std::to_string(unused_local_port());
    const CliOutput run = run_quillmoor_cli({"get", "LINK", "--resolver", dead});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "quillmoor-cli: the resolver at " + dead +
                           " cannot be reached. Start the local service: systemctl --user start "
                           "quillmoor-share, or quillmoor-share FOLDER.\n");
    // Checked after every case and the dead resolver: no failed resolve ever led to a request for
    // the file.
    EXPECT_TRUE(files.requests().empty());
}

TEST_F(CliMessages, GetChecksTheResolversMd5) {
    struct Case {
        const char* name;
        std::string md5;
        int exit_status;
        std::string said;             // after the line that says where the file went
        std::vector<std::string> out; // standard output's lines
    };
    // Has the form of an MD5, 32 hexadecimal digits in mixed case, so it is compared and
    // mismatches, unlike the "abc" case, which is not compared at all.
    const std::string wrong = "0123456789abcdef0123456789ABCDEF";
    const std::vector<Case> cases = {
        {"match", upper(content_md5), 0, "MD5 matched: " + content_md5 + ".", {"下载完毕"}},
        {"mismatch",
         wrong,
         3,
         "MD5 mismatch: the resolver gave " + wrong + ", the file has " + content_md5 +
             ". The file is kept.",
         {"下载完毕", "文件 MD5 与解析结果不一致，文件可能已损坏！",
          "解析结果：" + wrong + "，本地文件：" + content_md5}},
        {"absent", "", 0, "MD5 not checked: the resolver gave no MD5.", {"下载完毕"}},
        {"not_an_md5",
         "abc",
         0,
         "MD5 not checked: the resolver gave 'abc', which is not 32 hexadecimal digits.",
         {"下载完毕"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        // The first 30000 bytes are already there, so get resumes, and the MD5 must still be of
        // the whole 70000-byte file, not only of what arrived.
        write_file(target, content.substr(0, 30000)); // the check also covers a resume
        md5 = c.md5;
        const CliOutput run = get();
        EXPECT_EQ(run.exit_status, c.exit_status);
        std::string out;
        for (const std::string& line : c.out) {
            out += line + "\n";
        }
        EXPECT_EQ(run.out, out);
        // The MD5 line comes right after the saved-to line, so the check is made on the finished
        // file.
        EXPECT_TRUE(run.err.ends_with("quillmoor-cli: saved to " + target +
                                      "\nquillmoor-cli: " + c.said + "\n"))
            << run.err;
        // Holds for the mismatch case too: exit status 3 with the file left in place.
        EXPECT_TRUE(read_file(target) == content); // kept, whatever the check says
    }
}

TEST_F(CliMessages, GetSaysWhereAnUnfinishedFileIsKept) {
    // files and failing both read content at request time, so the resize shrinks what they serve
    // from here on.
    content.resize(25000);
    // The server fails every block after the first one.
    RawHttpServer failing{[this](const RawRequest& r) {
        // The first block is cut from content plus 30000 'x' bytes, 55000 in all, matching the
        // size the resolver gives below; any request starting past byte 0 gets a 500.
        return requested_range(r).first == 0 ? ranged_answer(r, content + std::string(30000, 'x'))
                                             : RawAnswer{500, "Broken", {}, "", 0};
    }};
    answer = [&](const RawRequest&) {
        return RawAnswer{200,
                         "OK",
                         {},
                         "{\"name\": \"file.bin\", \"size\": \"55000\", \"download\": \"" +
                             failing.url("/file.bin") + "\", \"md5\": \"" + content_md5 + "\", }",
                         0};
    };
    // One connection: the first block is the window's 20 KB.
    const CliOutput run = get({"--connections", "1"});
    EXPECT_EQ(run.exit_status, 1);
    // The last line of output is the server's status and reason.
    EXPECT_EQ(run.last_line(), "500 Broken");
    EXPECT_TRUE(run.err.ends_with("quillmoor-cli: what arrived is kept in " + target +
                                  " (20480 bytes); the same command resumes after it.\n"))
        << run.err;
    // 20480 bytes is the 20 KiB first block: it is all that arrived, and it stays on disk.
    EXPECT_EQ(read_file(target).size(), 20480u);

    // A local file that is not the server's is left alone, and said to be.
    answer = [this](const RawRequest&) {
        return RawAnswer{200,
                         "OK",
                         {},
                         "{\"name\": \"file.bin\", \"download\": \"" + files.url("/file.bin") +
                             "\", }",
                         0};
    };
    // A local file that is not the start of what the server has, so the resume is refused rather
    // than continued.
    write_file(target, std::string(10000, 'y'));
    const CliOutput foreign = get();
    EXPECT_EQ(foreign.exit_status, 1);
    EXPECT_EQ(foreign.last_line(), "本地文件与服务器上的文件不一致！");
    EXPECT_TRUE(
        foreign.err.ends_with("quillmoor-cli: " + target +
                              " holds other bytes than the server's file and is left as it was "
                              "(10000 bytes): use -o NAME or remove it.\n"))
        << foreign.err;
    // The foreign bytes are still there afterwards.
    EXPECT_EQ(read_file(target), std::string(10000, 'y'));
}

TEST_F(CliMessages, DownloadChecksAGivenMd5) {
    const std::string wrong(32, 'f');
    struct Case {
        std::vector<std::string> extra;
        int exit_status;
        std::string err_end;
    };
    const std::vector<Case> cases = {
        {{"--md5", upper(content_md5)}, 0, "quillmoor-cli: MD5 matched: " + content_md5 + ".\n"},
        {{"--md5", wrong},
         3,
         "quillmoor-cli: MD5 mismatch: --md5 gave " + wrong + ", the file has " + content_md5 +
             ". The file is kept.\n"},
        {{}, 0, "\n"}, // no --md5: nothing said about it
    };
    for (const Case& c : cases) {
        std::filesystem::remove(target);
        std::vector<std::string> args = {"download", files.url("/file.bin"), target};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliOutput run = run_quillmoor_cli(args);
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_EQ(run.out, "下载完毕\n");
        EXPECT_TRUE(run.err.ends_with(c.err_end)) << run.err;
        // Standard error mentions MD5 exactly when --md5 was given; without it, nothing about a
        // check is said.
        EXPECT_EQ(run.err.find("MD5") != std::string::npos, !c.extra.empty());
        EXPECT_TRUE(read_file(target) == content);
    }
}

} // namespace
} // namespace quillmoor::testing
