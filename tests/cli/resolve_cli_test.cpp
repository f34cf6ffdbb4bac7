// quillmoor-cli resolve against a running quillmoor-share, both the built programs.
#include "cli_process.h"
#include "raw_http_client.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string bin_dir = QUILLMOOR_BIN_DIR;

// quillmoor-share as a child process whose standard output comes through a pipe; it is
// stopped and reaped when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::optional<std::string>& resolver_env) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            if (resolver_env) {
                ::setenv("QUILLMOOR_RESOLVER", resolver_env->c_str(), 1);
            } else {
                ::unsetenv("QUILLMOOR_RESOLVER");
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The next line of output, waiting at most five seconds for it.
    std::string read_line() {
        std::string line;
        char c;
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0 || ::read(fd_, &c, 1) != 1 || c == '\n') {
                return line;
            }
            line += c;
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

struct CliRun {
    int status;
    std::string output;
};

CliRun run_cli(const std::vector<std::string>& args,
               const std::optional<std::string>& resolver_env = std::nullopt) {
    std::vector<std::string> command = {"resolve"};
    command.insert(command.end(), args.begin(), args.end());
    const quillmoor::testing::CliOutput output =
        quillmoor::testing::run_quillmoor_cli(command, resolver_env);
    return {output.exit_status, output.out};
}

class ResolveCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("quillmoor-cli-test-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        std::ofstream(folder_ / "快速入门.txt", std::ios::binary) << content_;
        share_.emplace(std::vector<std::string>{bin_dir + "/quillmoor-share", "--port", "0",
                                                "--no-cache", "--state-dir",
                                                (folder_ / ".state").string(), folder_.string()},
                       std::nullopt);
        const std::string first = share_->read_line();
        const std::string prefix = "listening on 127.0.0.1:";
        ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
        port_ = std::stoi(first.substr(prefix.size()));
        host_ = "127.0.0.1:" + std::to_string(port_);
        // "LINK?pwd=PASS  NAME"
        const std::string listed = share_->read_line();
        const std::string name = "  快速入门.txt";
        ASSERT_GT(listed.size(), name.size()) << listed;
        ASSERT_EQ(listed.substr(listed.size() - name.size()), name) << listed;
        link_ = listed.substr(0, listed.size() - name.size());
        ASSERT_EQ(link_.rfind("http://pan.baidu.com/s/", 0), 0u) << listed;
        ASSERT_NE(link_.find("?pwd="), std::string::npos) << listed;
    }
    void TearDown() override {
        share_.reset();
        fs::remove_all(folder_);
    }

    const std::string content_ = "The quick brown fox jumps over the lazy dog";
    fs::path folder_;
    std::optional<Child> share_;
    int port_ = 0;
    std::string host_;
    std::string link_;
};

} // namespace

TEST_F(ResolveCliTest, PrintsTheFourFactsAndAWorkingAddress) {
    const CliRun run = run_cli({link_, "--resolver", host_});
    EXPECT_EQ(run.status, 0);
    const std::string head = "文件名称：快速入门.txt\n"
                             "文件尺寸：43\n"
                             "文件 MD5：9e107d9d372bb6826bd81d3542a419d6\n"
                             "文件地址：";
    ASSERT_EQ(run.output.substr(0, head.size()), head) << run.output;
    const std::string address = run.output.substr(head.size(), run.output.size() - head.size() - 1);
    const std::string code = link_.substr(23, link_.find('?') - 23);
    const std::string path = "/d/" + code + "?expires=0&sig=";
    ASSERT_EQ(address.rfind("http://" + host_ + path, 0), 0u) << address;

    const auto reply = quillmoor::testing::fetch(port_, address.substr(address.find("/d/")));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, content_);
}

TEST_F(ResolveCliTest, ResolverFromOptionOrEnvironment) {
    const std::string link = link_;
    const std::string dead = "127.0.0.1:" + std::to_string(quillmoor::testing::unused_local_port());
    EXPECT_EQ(run_cli({link}, host_).status, 0);
    EXPECT_EQ(run_cli({link, "--resolver", host_}, dead).status, 0); // the option wins
    EXPECT_EQ(run_cli({link}, dead).status, 1);
    EXPECT_EQ(run_cli({link, "--resolver", dead}, host_).status, 1);
}

TEST_F(ResolveCliTest, UnknownLinkPrintsEmptyFactsAndFails) {
    const CliRun run =
        run_cli({"http://pan.baidu.com/s/zzzzzzzzzzzzzzzz?pwd=abcd", "--resolver", host_});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "文件名称：\n文件尺寸：\n文件 MD5：\n文件地址：\n");
    EXPECT_EQ(run_cli({}).status, 2);
}

TEST_F(ResolveCliTest, APastedShareTextResolvesAndAMissingPassCodeFails) {
    const std::string bare = link_.substr(0, link_.find('?'));
    const std::string pass = link_.substr(link_.find("?pwd=") + 5);
    for (const std::string& text : {"链接: " + bare + " 提取码: " + pass,
                                    "链接：" + bare + "\n密码：" + pass + " --来自分享"}) {
        const CliRun run = run_cli({text, "--resolver", host_});
        EXPECT_EQ(run.status, 0) << text;
        EXPECT_NE(run.output.find("文件 MD5：9e107d9d372bb6826bd81d3542a419d6\n"),
                  std::string::npos)
            << run.output;
    }
    const CliRun without = run_cli({bare, "--resolver", host_});
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.output, "文件名称：\n文件尺寸：\n文件 MD5：\n文件地址：\n");
}
