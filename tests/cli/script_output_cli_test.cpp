// quillmoor-cli as a script runs it: --json read back with Python's json module, one -v line
// per request on either engine, and the digests a user expects (--md5 on get, --sha256).
#include "base/md5.h"
#include "base/sha256.h"
#include "cli_process.h"
#include "range_server.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillmoor::testing {
namespace {

// One JSON object read back: each field's value as Python writes it again ("null", "70000",
// "\"done\""), seconds checked to be a number and left out.
using JsonFields = std::map<std::string, std::string>;

// Reads every line of out as a JSON object with Python's json module; a line that is not one
// (or has other fields, in another order) makes the whole reading fail with Python's error.
std::vector<JsonFields> read_json_lines(const std::string& out, const TempFolder& folder) {
    const auto lines = folder.path() / "stdout.txt";
    const auto script = folder.path() / "read.py";
    std::ofstream(lines, std::ios::binary) << out;
    std::ofstream(script) << R"(import json, sys
keys = ["link", "name", "size", "md5", "address", "path", "outcome", "reason", "bytes",
        "connections", "seconds"]
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    assert list(o) == keys, list(o)
    assert isinstance(o["seconds"], (int, float)) and o["seconds"] >= 0
    for k in keys[:-1]:
        print(k + "\t" + json.dumps(o[k], ensure_ascii=False))
    print()
)";
    std::vector<JsonFields> objects;
    FILE* pipe =
        ::popen(("python3 '" + script.string() + "' '" + lines.string() + "'").c_str(), "r");
    if (pipe == nullptr) {
        return objects;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    if (::pclose(pipe) != 0) {
        ADD_FAILURE() << "not JSON lines:\n" << out;
        return {};
    }
    std::istringstream in(text);
    JsonFields object;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            objects.push_back(object);
            object.clear();
        } else {
            const std::size_t tab = line.find('\t');
            object[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    return objects;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string md5_of(const std::string& bytes) {
    Md5 md5;
    md5.update(bytes);
    return md5.hex();
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// The "> " lines of standard error.
std::vector<std::string> request_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("> ")) {
            lines.push_back(line);
        }
    }
    return lines;
}

class ScriptOutput : public ::testing::Test {
protected:
    std::string content = pattern_bytes(70000);
    RawHttpServer files{[this](const RawRequest& r) {
        if (r.target.find("missing") != std::string::npos) {
            return RawAnswer{404, "Not Found", {}, "no such file", 0};
        }
        return ranged_answer(r, content);
    }};
    // By the link: "good" a Chinese name (escaped as the resolver writes it), "missing" an
    // address that answers 404, "corrupt" a wrong MD5, "unknown" no address, "err" a 500.
    RawHttpServer resolver{[this](const RawRequest& r) {
        const std::string link = r.target.substr(r.target.find("url=") + 4);
        const auto has = [&link](const char* word) {
            return link.find(word) != std::string::npos;
        };
        if (has("err")) {
            return RawAnswer{500, "Internal Server Error", {}, "{}", 0};
        }
        if (has("unknown")) {
            return RawAnswer{
                200, "OK", {}, "{\"name\": \"u.bin\", \"size\": \"5\", \"md5\": \"\", }", 0};
        }
        const std::string name = has("good") ? "\\u4e2d\\u6587.bin" : link + ".bin";
        const std::string md5 = has("corrupt") ? std::string(32, 'a') : md5_of(content);
        return RawAnswer{200,
                         "OK",
                         {},
                         "{\"name\": \"" + name + "\", \"size\": \"70000\", \"download\": \"" +
                             files.url(has("missing") ? "/missing" : "/f") + "\", \"md5\": \"" +
                             md5 + "\", }",
                         0};
    }};
    std::string host = "127.0.0.1:" + std::to_string(resolver.port());
    TempFolder folder;
    std::string at(const std::string& name) const { return (folder.path() / name).string(); }
};

TEST_F(ScriptOutput, GetJsonHasOneObjectPerLink) {
    const CliOutput run =
        run_quillmoor_cli({"get", "good", "missing", "corrupt", "unknown", "--json", "--folder",
                           folder.path().string(), "--resolver", host});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    // The people's lines (the finish box among them) are on standard error.
    EXPECT_NE(run.err.find("1 of 4 links saved"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("下载完毕"), std::string::npos) << run.err;
    const std::vector<JsonFields> objects = read_json_lines(run.out, folder);
    ASSERT_EQ(objects.size(), 4u) << run.out;
    const std::string md5 = quoted(md5_of(content));

    const JsonFields& good = objects[0];
    EXPECT_EQ(good.at("link"), "\"good\"");
    EXPECT_EQ(good.at("name"), "\"中文.bin\"");
    EXPECT_EQ(good.at("size"), "70000");
    EXPECT_EQ(good.at("md5"), md5);
    EXPECT_EQ(good.at("address"), quoted(files.url("/f")));
    EXPECT_EQ(good.at("path"), quoted(at("中文.bin")));
    EXPECT_EQ(good.at("outcome"), "\"done\"");
    EXPECT_EQ(good.at("reason"), "null");
    EXPECT_EQ(good.at("bytes"), "70000");
    EXPECT_TRUE(read_file(at("中文.bin")) == content);

    // Nothing arrived: no file is left, and the reason is the one the list's line gives.
    const JsonFields& missing = objects[1];
    EXPECT_EQ(missing.at("outcome"), "\"failed\"");
    EXPECT_NE(missing.at("reason").find("404"), std::string::npos) << missing.at("reason");
    EXPECT_EQ(missing.at("path"), "null");
    EXPECT_EQ(missing.at("bytes"), "null");
    EXPECT_EQ(missing.at("address"), quoted(files.url("/missing")));

    const JsonFields& corrupt = objects[2];
    EXPECT_EQ(corrupt.at("outcome"), "\"md5-mismatch\"");
    EXPECT_EQ(corrupt.at("md5"), quoted(std::string(32, 'a')));
    EXPECT_EQ(corrupt.at("reason"),
              quoted("MD5 mismatch: the resolver gave " + std::string(32, 'a') + ", the file has " +
                     md5_of(content) + ". The file is kept."));
    EXPECT_EQ(corrupt.at("path"), quoted(at("corrupt.bin")));
    EXPECT_EQ(corrupt.at("bytes"), "70000");

    const JsonFields& unknown = objects[3];
    EXPECT_EQ(unknown.at("outcome"), "\"failed\"");
    EXPECT_EQ(unknown.at("name"), "\"u.bin\"");
    EXPECT_EQ(unknown.at("size"), "5");
    EXPECT_EQ(unknown.at("md5"), "null");
    EXPECT_EQ(unknown.at("address"), "null");
    EXPECT_EQ(unknown.at("path"), "null");
    EXPECT_EQ(unknown.at("reason"),
              quoted("the resolver at " + host +
                     " does not know this link (check that it is whole and still shared)."));

    // Standard output cannot hold both the file and the objects.
    const CliOutput both =
        run_quillmoor_cli({"get", "good", "--json", "-o", "-", "--resolver", host});
    EXPECT_EQ(both.exit_status, 2);
    EXPECT_NE(both.err.find("--json writes to standard output"), std::string::npos) << both.err;
    EXPECT_EQ(both.out, "");
}

TEST_F(ScriptOutput, ResolveJson) {
    struct Case {
        std::string link;
        int exit_status;
        std::string link_json; // as Python writes it
        std::string outcome;
        std::string address;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"good", 0, "\"good\"", "done", quoted(files.url("/f")), "null"},
        {"err", 1, "\"err\"", "failed", "null",
         quoted("the resolver at " + host + " answered with an error: 500 Internal Server Error.")},
        // A quote, a backslash and a byte that is not UTF-8: still one valid object.
        {"q\"b\\\xff", 0, "\"q\\\"b\\\\\xEF\xBF\xBD\"", "done", quoted(files.url("/f")), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const CliOutput run = run_quillmoor_cli({"resolve", c.link, "--json", "--resolver", host});
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
        const std::vector<JsonFields> objects = read_json_lines(run.out, folder);
        ASSERT_EQ(objects.size(), 1u) << run.out;
        const JsonFields& o = objects[0];
        EXPECT_EQ(o.at("link"), c.link_json);
        EXPECT_EQ(o.at("outcome"), quoted(c.outcome));
        EXPECT_EQ(o.at("address"), c.address);
        EXPECT_EQ(o.at("reason"), c.reason);
        EXPECT_EQ(o.at("path"), "null");
        EXPECT_EQ(o.at("bytes"), "null");
    }

    // A resolver that is gone: the object says why, and -v has the request's line.
    int gone_port = 0;
    {
        const RawHttpServer gone;
        gone_port = gone.port();
    }
    const std::string gone_host = "127.0.0.1:" + std::to_string(gone_port);
    const CliOutput run =
        run_quillmoor_cli({"resolve", "good", "--json", "-v", "--resolver", gone_host});
    EXPECT_EQ(run.exit_status, 1);
    const std::vector<JsonFields> objects = read_json_lines(run.out, folder);
    ASSERT_EQ(objects.size(), 1u) << run.out;
    EXPECT_EQ(objects[0].at("outcome"), "\"failed\"");
    EXPECT_EQ(objects[0].at("name"), "null");
    EXPECT_NE(objects[0].at("reason").find(gone_host + " cannot be reached"), std::string::npos)
        << objects[0].at("reason");
    const std::vector<std::string> lines = request_lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex("> resolver " + gone_host + " no answer \\d+ ms")))
        << lines[0];
}

// One line per request, on either engine: its range, status, connection and time.
TEST_F(ScriptOutput, VerboseLinePerRequest) {
    const std::regex line(
        R"(> bytes=(\d+)-(\d+) (\d+|no answer|timed out|stopped) conn (\d+) \d+ ms)");
    struct Request {
        std::int64_t first, last;
        std::string status;
        int connection;
    };
    const auto parse = [&line](const std::vector<std::string>& lines) {
        std::vector<Request> requests;
        for (const std::string& text : lines) {
            std::smatch m;
            if (!std::regex_match(text, m, line)) {
                ADD_FAILURE() << "not a request line: " << text;
                continue;
            }
            requests.push_back({std::stoll(m[1]), std::stoll(m[2]), m[3], std::stoi(m[4])});
        }
        return requests;
    };

    // One connection, 20 KB blocks: exactly the block loop's requests.
    const CliOutput one =
        run_quillmoor_cli({"download", files.url("/f"), at("one.bin"), "-v", "--block-size", "20"});
    EXPECT_EQ(one.exit_status, 0) << one.err;
    const std::vector<Request> blocks = parse(request_lines(one.err));
    ASSERT_EQ(blocks.size(), 4u) << one.err;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].first, static_cast<std::int64_t>(i) * 20480);
        EXPECT_EQ(blocks[i].last, static_cast<std::int64_t>(i + 1) * 20480 - 1);
        EXPECT_EQ(blocks[i].status, "206");
        EXPECT_EQ(blocks[i].connection, 1);
    }

    // Several connections: every answered range together covers the file, on connections 1-3.
    const CliOutput several = run_quillmoor_cli({"download", files.url("/f"), at("several.bin"),
                                                 "-v", "--connections", "3", "--block-size", "8"});
    EXPECT_EQ(several.exit_status, 0) << several.err;
    EXPECT_TRUE(read_file(at("several.bin")) == content);
    std::vector<Request> spread = parse(request_lines(several.err));
    ASSERT_FALSE(spread.empty()) << several.err;
    std::sort(spread.begin(), spread.end(),
              [](const Request& a, const Request& b) { return a.first < b.first; });
    std::int64_t covered = 0;
    std::set<int> used;
    for (const Request& r : spread) {
        EXPECT_GE(r.connection, 1);
        EXPECT_LE(r.connection, 3);
        used.insert(r.connection);
        if (r.status == "206" && r.first <= covered) {
            covered = std::max(covered, r.last + 1);
        }
    }
    EXPECT_GE(covered, 70000) << several.err;
    EXPECT_GT(used.size(), 1u) << several.err;

    // A refused request has its line too.
    const CliOutput refused =
        run_quillmoor_cli({"download", files.url("/missing"), at("m.bin"), "-v"});
    EXPECT_EQ(refused.exit_status, 1);
    const std::vector<Request> refusal = parse(request_lines(refused.err));
    ASSERT_EQ(refusal.size(), 1u) << refused.err;
    EXPECT_EQ(refusal[0].status, "404");

    // A server that is gone: each attempt has its line, on one connection and on several.
    int gone_port = 0;
    {
        const RawHttpServer gone;
        gone_port = gone.port();
    }
    for (const char* connections : {"1", "2"}) {
        SCOPED_TRACE(connections);
        const CliOutput run =
            run_quillmoor_cli({"download", "http://127.0.0.1:" + std::to_string(gone_port) + "/f",
                               at("gone.bin"), "-v", "--connections", connections});
        EXPECT_EQ(run.exit_status, 1);
        const std::vector<Request> attempts = parse(request_lines(run.err));
        ASSERT_FALSE(attempts.empty()) << run.err;
        for (const Request& r : attempts) {
            EXPECT_EQ(r.status, "no answer");
            EXPECT_EQ(r.first, 0);
        }
    }

    // get: the resolver's request first, then the blocks.
    const CliOutput got =
        run_quillmoor_cli({"get", "good", "-v", "--folder", folder.path().string(), "-o", "got.bin",
                           "--resolver", host});
    EXPECT_EQ(got.exit_status, 0) << got.err;
    const std::vector<std::string> lines = request_lines(got.err);
    ASSERT_GE(lines.size(), 2u) << got.err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("> resolver " + host + " 200 \\d+ ms")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], line)) << lines[1];

    // -q and -v contradict each other: refused, whatever their order.
    for (const auto& args : {std::vector<std::string>{"download", files.url("/f"), "-q", "-v"},
                             std::vector<std::string>{"get", "good", "-v", "-q"}}) {
        const CliOutput both = run_quillmoor_cli(args);
        EXPECT_EQ(both.exit_status, 2);
        EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
    }
}

// The digest a user expects: checked in either case of letters, a mismatch with status 3 and the
// words of the MD5's, a value of the wrong form refused.
TEST_F(ScriptOutput, ExpectedDigests) {
    const std::string sha = sha256_of_file([this] {
                                std::ofstream(at("content"), std::ios::binary) << content;
                                return at("content");
                            }())
                                .value_or("");
    ASSERT_EQ(sha.size(), 64u);
    const std::string md5 = md5_of(content);
    const std::string wrong_sha(64, 'b');
    const std::string wrong_md5(32, 'c');
    const std::vector<std::string> get = {"get",        "good", "--folder", folder.path().string(),
                                          "--resolver", host,   "-o"};
    const std::vector<std::string> download = {"download", files.url("/f"), "-o"};
    struct Case {
        std::vector<std::string> command; // ends with -o: the file's name follows
        std::vector<std::string> options;
        int exit_status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {download, {"--sha256", upper(sha)}, 0, "SHA-256 matched: " + sha + "."},
        {download,
         {"--sha256", wrong_sha},
         3,
         "SHA-256 mismatch: --sha256 gave " + wrong_sha + ", the file has " + sha +
             ". The file is kept."},
        {download, {"--sha256", "abc"}, 2, "'abc' is not 64 hexadecimal digits"},
        {download, {"--sha256", sha, "--md5", wrong_md5, "--connections", "3"}, 3, "MD5 mismatch"},
        {get, {"--sha256", sha}, 0, "SHA-256 matched: " + sha + "."},
        {get, {"--sha256", wrong_sha}, 3, "SHA-256 mismatch: --sha256 gave " + wrong_sha},
        {get, {"--md5", upper(md5)}, 0, "MD5 matched: " + md5 + "."},
        {get,
         {"--md5", wrong_md5},
         3,
         "MD5 mismatch: --md5 gave " + wrong_md5 + ", the file has " + md5 + ". The file is kept."},
        {get, {"--md5", "xyz"}, 2, "'xyz' is not 32 hexadecimal digits"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "file" + std::to_string(n++);
        SCOPED_TRACE(name);
        std::vector<std::string> args = c.command;
        args.push_back(c.command.front() == "get" ? name : at(name));
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliOutput run = run_quillmoor_cli(args);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (c.exit_status != 2) {
            EXPECT_TRUE(read_file(at(name)) == content); // kept after a mismatch too
        }
    }

    // Written to standard output, the file is checked all the same; under --json the outcome
    // names the digest.
    const CliOutput piped =
        run_quillmoor_cli({"download", files.url("/f"), "-", "--sha256", wrong_sha});
    EXPECT_EQ(piped.exit_status, 3) << piped.err;
    EXPECT_TRUE(piped.out == content);
    const CliOutput json =
        run_quillmoor_cli({"get", "good", "--json", "--folder", folder.path().string(), "-o",
                           "j.bin", "--resolver", host, "--sha256", wrong_sha});
    EXPECT_EQ(json.exit_status, 3) << json.err;
    const std::vector<JsonFields> objects = read_json_lines(json.out, folder);
    ASSERT_EQ(objects.size(), 1u) << json.out;
    EXPECT_EQ(objects[0].at("outcome"), "\"sha256-mismatch\"");
    EXPECT_NE(objects[0].at("reason").find("SHA-256 mismatch"), std::string::npos);
}

// Ctrl-C during the first of two links, over several connections: an object for each link all
// the same, the first with what was kept, and a line for every request the stop ended.
TEST_F(ScriptOutput, CtrlCUnderJson) {
    const std::string big = pattern_bytes(2'000'000);
    RangeServer slow{big, [] {
                         RangeServerOptions options;
                         options.bytes_per_second = 100'000;
                         return options;
                     }()};
    RawHttpServer slow_resolver{[&slow, &big](const RawRequest&) {
        return RawAnswer{200,
                         "OK",
                         {},
                         "{\"name\": \"big.bin\", \"size\": \"" + std::to_string(big.size()) +
                             "\", \"download\": \"" + slow.url() + "\", \"md5\": \"\", }",
                         0};
    }};
    const std::string program = QUILLMOOR_BIN_DIR "/quillmoor-cli";
    const std::string resolver_host = "127.0.0.1:" + std::to_string(slow_resolver.port());
    const std::string folder_path = folder.path().string();
    const int out = ::open(at("out.txt").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    const int err = ::open(at("err.txt").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execl(program.c_str(), program.c_str(), "get", "first", "second", "--json", "-v",
                "--connections", "3", "--block-size", "64", "--folder", folder_path.c_str(),
                "--resolver", resolver_host.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Wait (at most a minute) until some bytes have arrived.
    const std::string file = at("big.bin");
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
    ::close(out);
    ::close(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string kept = read_file(file);
    EXPECT_TRUE(big.starts_with(kept));

    const std::vector<JsonFields> objects = read_json_lines(read_file(at("out.txt")), folder);
    ASSERT_EQ(objects.size(), 2u) << read_file(at("out.txt"));
    EXPECT_EQ(objects[0].at("outcome"), "\"stopped\"");
    EXPECT_EQ(objects[0].at("path"), quoted(file));
    EXPECT_EQ(objects[0].at("bytes"), std::to_string(kept.size()));
    EXPECT_EQ(objects[1].at("link"), "\"second\"");
    EXPECT_EQ(objects[1].at("outcome"), "\"stopped\"");
    EXPECT_EQ(objects[1].at("reason"), "\"not started\"");

    const std::vector<std::string> lines = request_lines(read_file(at("err.txt")));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(" stopped conn ") != std::string::npos;
    })) << read_file(at("err.txt"));
}

} // namespace
} // namespace quillmoor::testing
