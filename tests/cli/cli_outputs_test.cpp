// quillmoor-cli as a user of curl, wget or aria2c runs it: names and outputs, several links,
// every failure said with its reason, no empty file left behind, and Ctrl-C.
#include "base/md5.h"
#include "cli_process.h"
#include "download_reports.h"
#include "range_server.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillmoor::testing {
namespace {

const std::string program = QUILLMOOR_BIN_DIR "/quillmoor-cli";

std::string md5_of(const std::string& bytes) {
    Md5 md5;
    md5.update(bytes);
    return md5.hex();
}

// Runs command in the shell and returns its standard output.
std::string shell_output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    ::pclose(pipe);
    return text;
}

// Runs quillmoor-cli with args in folder (its working directory).
CliOutput run_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    CliOutput run = run_quillmoor_cli(args);
    std::filesystem::current_path(before);
    return run;
}

class CliOutputs : public ::testing::Test {
protected:
    std::string content = pattern_bytes(70000);
    RawHttpServer files{[this](const RawRequest& r) {
        if (r.target.find("missing") != std::string::npos) {
            return RawAnswer{404, "Not Found", {}, "no such file", 0};
        }
        return ranged_answer(r, content);
    }};
    // The resolver names each link's file after the link; a link with "bad" in it leads to a
    // missing file.
    RawHttpServer resolver{[this](const RawRequest& r) {
        const std::string link = r.target.substr(r.target.find("url=") + 4);
        const std::string path = link.find("bad") != std::string::npos ? "/missing" : "/f";
        return RawAnswer{200,
                         "OK",
                         {},
                         "{\"name\": \"" + link + ".bin\", \"size\": \"70000\", \"download\": \"" +
                             files.url(path) + "\", \"md5\": \"" + md5_of(content) + "\", }",
                         0};
    }};
    std::string host = "127.0.0.1:" + std::to_string(resolver.port());
    TempFolder folder;
    std::string at(const std::string& name) const { return (folder.path() / name).string(); }
};

TEST_F(CliOutputs, NamesAndStandardOutput) {
    // download without FILE: the address's last segment, decoded.
    const CliOutput named =
        run_in(folder.path(), {"download", files.url("/dir/my%20file.bin?x=1")});
    EXPECT_EQ(named.exit_status, 0) << named.err;
    EXPECT_TRUE(read_file(at("my file.bin")) == content);
    // An address that names no file: the default name, and a word about it.
    const CliOutput unnamed = run_in(folder.path(), {"download", files.url("/dir/")});
    EXPECT_EQ(unnamed.exit_status, 0);
    EXPECT_TRUE(read_file(at("download.bin")) == content);
    EXPECT_NE(unnamed.err.find("the address names no file; saving to download.bin"),
              std::string::npos)
        << unnamed.err;

    // get -o NAME lands inside --folder.
    const CliOutput got = run_quillmoor_cli(
        {"get", "L", "--folder", folder.path().string(), "-o", "chosen.bin", "--resolver", host});
    EXPECT_EQ(got.exit_status, 0) << got.err;
    EXPECT_TRUE(read_file(at("chosen.bin")) == content);
    EXPECT_FALSE(std::filesystem::exists(at("L.bin")));
    // An absolute -o is taken as it is; --folder is not made for it.
    const auto absolute = folder.path() / "sub" / "abs.bin";
    std::filesystem::create_directory(folder.path() / "sub");
    const CliOutput abs =
        run_quillmoor_cli({"get", "L", "--folder", (folder.path() / "unused").string(), "-o",
                           absolute.string(), "--resolver", host});
    EXPECT_EQ(abs.exit_status, 0) << abs.err;
    EXPECT_TRUE(read_file(absolute) == content);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "unused"));

    // "-": exactly the file's bytes on standard output, through a pipe; the messages elsewhere.
    const std::string expected = md5_of(content) + "  -\n";
    EXPECT_EQ(
        shell_output("'" + program + "' download '" + files.url("/f") + "' - 2>/dev/null | md5sum"),
        expected);
    EXPECT_EQ(shell_output("'" + program + "' download -q -o - '" + files.url("/f") +
                           "' 2>/dev/null | md5sum"),
              expected);
    EXPECT_EQ(shell_output("cd '" + folder.path().string() + "' && '" + program +
                           "' get L -o - --resolver " + host + " 2>/dev/null | md5sum"),
              expected);
    EXPECT_FALSE(std::filesystem::exists(at("-")));
}

// The resolver's names that cannot be used as they are: made usable, and said so.
TEST_F(CliOutputs, ResolverNamesMadeUsable) {
    const std::string long_link(300, 'n');
    struct Case {
        std::string link;
        std::string saved_as;
    };
    const std::vector<Case> cases = {
        {long_link, std::string(251, 'n') + ".bin"},
        {"a%00b", "a_b.bin"},
        {"a%01%1Fb", "a__b.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved_as);
        const CliOutput run = run_quillmoor_cli(
            {"get", c.link, "--folder", folder.path().string(), "--resolver", host});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_TRUE(read_file(at(c.saved_as)) == content);
        EXPECT_NE(run.err.find("cannot be used as it is"), std::string::npos) << run.err;
    }
}

TEST_F(CliOutputs, SeveralLinksOneAfterAnother) {
    const std::string list = at("links.txt");
    write_file(list, "# to fetch\nlink-one\n\n  link-bad  \r\n");
    const CliOutput run = run_quillmoor_cli(
        {"get", "link-two", "-i", list, "--folder", folder.path().string(), "--resolver", host});
    EXPECT_EQ(run.exit_status, 1); // the worst of the three
    EXPECT_TRUE(read_file(at("link-two.bin")) == content);
    EXPECT_TRUE(read_file(at("link-one.bin")) == content);
    EXPECT_FALSE(std::filesystem::exists(at("link-bad.bin"))); // the 404 left no empty file
    const std::string summary = "quillmoor-cli: 2 of 3 links saved:\n"
                                "  link-two: saved to " +
                                at("link-two.bin") + "\n" + "  link-one: saved to " +
                                at("link-one.bin") + "\n" + "  link-bad: failed: 404 Not Found\n";
    EXPECT_TRUE(run.err.ends_with(summary)) << run.err;
}

// Each way a download can fail says on standard error what happened, beside the outcome
// message on standard output, and leaves no empty file of its own making.
TEST_F(CliOutputs, EveryFailureSaysWhy) {
    const auto raw = [](std::string bytes) {
        return std::make_unique<RawHttpServer>(
            [bytes](const RawRequest&) -> RawHttpServer::Answer { return bytes; });
    };
    auto short_body = raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-20479/70000\r\n"
                          "Content-Length: 20480\r\nConnection: close\r\n\r\n" +
                          std::string(100, 'x'));
    auto garbage = raw("SPLAT 12 what\r\n\r\nnot http at all");
    auto to_file = raw("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                       "Content-Length: 0\r\n\r\n");
    RawHttpServer loop{[](const RawRequest& r) {
        return RawAnswer{302, "Found", {{"Location", r.target}}, "", 0};
    }};
    RangeServerOptions reset_every_request;
    reset_every_request.fault = [](const RangeRequest&) {
        return RangeFault{RangeFault::Kind::reset};
    };
    RangeServer resets{content, reset_every_request};
    const std::string dead = "http://127.0.0.1:" + std::to_string(unused_local_port()) + "/f";
    write_file(at("a-file"), "x");
    struct Case {
        const char* name;
        std::string url;
        std::string file;
        std::string out; // the outcome message
        std::string err; // found in standard error
    };
    const std::vector<Case> cases = {
        {"nothing_listening", dead, at("f1"), "无法连接到服务器！", "connection refused"},
        {"reset", resets.url(), at("f2"), "无法连接到服务器！", "connection reset"},
        {"short_body", short_body->url("/f"), at("f3"), "无法连接到服务器！",
         "the body was shorter than announced"},
        {"redirect_loop", loop.url("/f"), at("f4"), "无法连接到服务器！", "redirect loop"},
        {"redirect_to_file", to_file->url("/f"), at("f5"), "无法连接到服务器！",
         "unsupported address or redirect target"},
        {"garbage_status_line", garbage->url("/f"), at("f6"), "无法连接到服务器！",
         "malformed answer"},
        {"not_found", files.url("/missing"), at("f7"), "404 Not Found",
         "nothing arrived; the empty file " + at("f7") + " made for it is removed."},
        {"missing_folders", files.url("/f"), at("x/y/f8"), "本地文件无法打开",
         "cannot open " + at("x/y/f8") + " for writing: No such file or directory (the folder " +
             at("x/y") + " does not exist)"},
        {"under_a_file", files.url("/f"), at("a-file/f9"), "本地文件无法打开",
         "cannot open " + at("a-file/f9") + " for writing: Not a directory (" + at("a-file") +
             " is not a folder)"},
        {"a_folder", files.url("/f"), folder.path().string(), "本地文件无法打开",
         "cannot open " + folder.path().string() + " for writing: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliOutput run = run_quillmoor_cli({"download", c.url, c.file});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.last_line(), c.out);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        if (std::string(c.name) != "a_folder") {
            EXPECT_FALSE(std::filesystem::exists(c.file));
        }
    }
    // get --folder with two levels missing says which folder could not be made.
    const CliOutput deep =
        run_quillmoor_cli({"get", "L", "--folder", at("p/q"), "--resolver", host});
    EXPECT_EQ(deep.exit_status, 1);
    EXPECT_NE(deep.err.find("cannot create the folder " + at("p/q") +
                            ": No such file or directory (the folder " + at("p") +
                            " does not exist)"),
              std::string::npos)
        << deep.err;

    // A file that was there before stays, even when empty.
    write_file(at("kept"), "");
    EXPECT_EQ(run_quillmoor_cli({"download", files.url("/missing"), at("kept")}).exit_status, 1);
    EXPECT_TRUE(std::filesystem::exists(at("kept")));
}

// A write the system refuses (here: past the file size limit) names the file and the reason;
// what was written stays for the next run.
TEST_F(CliOutputs, AFailedWriteSaysWhy) {
    const std::string file = at("limited.bin");
    const std::string err = at("limited.err");
    const std::string out = at("limited.out");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{30000, 30000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int e = ::open(err.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        const int o = ::open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ::dup2(e, STDERR_FILENO);
        ::dup2(o, STDOUT_FILENO);
        const std::string url = files.url("/f");
        ::execl(program.c_str(), program.c_str(), "download", url.c_str(), file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(out), "写入本地文件失败！\n");
    EXPECT_NE(read_file(err).find("cannot write to " + file + ": File too large"),
              std::string::npos)
        << read_file(err);
    const std::string kept = read_file(file);
    EXPECT_LE(kept.size(), 30000u);
    EXPECT_TRUE(content.starts_with(kept));
}

TEST_F(CliOutputs, AReadOnlyFolderSaysSo) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into a read-only folder";
    }
    std::filesystem::create_directory(at("ro"));
    ::chmod(at("ro").c_str(), 0555);
    const CliOutput run = run_quillmoor_cli({"download", files.url("/f"), at("ro/f")});
    ::chmod(at("ro").c_str(), 0755);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("cannot open " + at("ro/f") + " for writing: Permission denied"),
              std::string::npos)
        << run.err;
}

// Ctrl-C mid-transfer: the line says what was kept, the exit status is 130, and the same
// command then finishes the file.
TEST_F(CliOutputs, CtrlCSaysWhatWasKept) {
    const std::string big = pattern_bytes(2'000'000);
    RangeServer slow{big, [] {
                         RangeServerOptions options;
                         options.bytes_per_second = 200'000;
                         return options;
                     }()};
    const std::string file = at("slow.bin");
    const int err = ::open(at("err.txt").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err, STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execl(program.c_str(), program.c_str(), "download", slow.url().c_str(), file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Wait (at most a minute) until some bytes have arrived.
    for (int i = 0; i < 600; ++i) {
        std::error_code error;
        if (std::filesystem::exists(file, error) && std::filesystem::file_size(file, error) > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string kept = read_file(file);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), big.size());
    EXPECT_TRUE(read_file(at("err.txt"))
                    .ends_with("quillmoor-cli: " + std::to_string(kept.size()) + " bytes kept in " +
                               file + "; the same command resumes\n"))
        << read_file(at("err.txt"));
    EXPECT_TRUE(big.starts_with(kept));
}

} // namespace
} // namespace quillmoor::testing
