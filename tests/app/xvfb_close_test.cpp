// The built program under a real X server and window manager (Xvfb and openbox), driven as a
// user drives it: clicks at the controls' places start a resolve and a download from a slow
// server, the window manager's close (wmctrl -c, Alt+F4) ends the program while the transfer
// runs, the file holds a prefix of the remote file, and the next start resumes it to the end.
// Skipped when Xvfb, openbox, xdotool or wmctrl is missing.
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using quillmoor::testing::RawAnswer;
using quillmoor::testing::RawHttpServer;
using quillmoor::testing::RawRequest;
using quillmoor::testing::read_file;
using Clock = std::chrono::steady_clock;

namespace {

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

using Environment = std::map<std::string, std::string>;

// An argument or environment list as exec takes it, built before fork: the child of a
// process with threads calls nothing but async-signal-safe functions before exec.
class ExecList {
public:
    explicit ExecList(std::vector<std::string> items) : items_(std::move(items)) {
        for (auto& item : items_) {
            pointers_.push_back(item.data());
        }
        pointers_.push_back(nullptr);
    }
    char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> items_;
    std::vector<char*> pointers_;
};

// This process's environment with env's entries put in.
ExecList environment_with(const Environment& env) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (env.count(entry.substr(0, entry.find('='))) == 0) {
            entries.push_back(entry);
        }
    }
    for (const auto& [name, value] : env) {
        entries.push_back(name + "=" + value);
    }
    return ExecList(std::move(entries));
}

// A child process of this test; killed and reaped when dropped.
class Child {
public:
    Child() = default;
    // keep_fd: a descriptor the child inherits as it is (-1: none).
    Child(const std::vector<std::string>& argv, const Environment& env, int keep_fd = -1) {
        const ExecList args(argv);
        const ExecList envp = environment_with(env);
        const bool quiet = std::getenv("QUILLMOOR_XVFB_TEST_VERBOSE") == nullptr;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            if (quiet) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != keep_fd) {
                    ::close(fd);
                }
            }
            ::execvpe(args.get()[0], args.get(), envp.get());
            ::_exit(127);
        }
    }
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, -1);
        }
        return *this;
    }
    ~Child() { stop(); }

    // Waits at most limit for the child to end; its exit status, or -1 while it still runs.
    int wait_for(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() >= until) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (wait_for(std::chrono::seconds(5)) == -1 && pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Runs a command to its end (at most 20 s) and returns its output.
std::string output_of(const std::vector<std::string>& argv, const Environment& env,
                      int* exit_code = nullptr) {
    const ExecList args(argv);
    const ExecList envp = environment_with(env);
    int out[2];
    if (::pipe(out) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execvpe(args.get()[0], args.get(), envp.get());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, std::size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (exit_code != nullptr) {
        *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return text;
}

// Polls until done() holds or limit passes (a hang guard, not a measure).
template <typename Done> bool eventually(Done done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The controls' centres in the window's client area: the tab control lies at 8, 8; the
// resolve button at 336, 32 on it (72 x 24), the download button at 96, 247 (224 x 40). The
// second tab starts after the first one, whose width depends on the fonts at hand ("解析中心"
// and its padding): these points across the tab row are tried in turn.
constexpr std::array<int, 2> resolve_button = {8 + 336 + 36, 8 + 32 + 12};
constexpr int download_tab_x[] = {8 + 120, 8 + 90, 8 + 150, 8 + 70, 8 + 180};
constexpr int tab_row_y = 8 + 11;
constexpr std::array<int, 2> download_button = {8 + 96 + 112, 8 + 247 + 20};

class XvfbCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "wmctrl"}) {
            if (!on_path(tool)) {
                GTEST_SKIP() << tool << " is not installed: the check under a window manager "
                             << "is skipped";
            }
        }
        home_ = fs::temp_directory_path() / ("quillmoor-xvfb-" + std::to_string(::getpid()));
        fs::create_directories(home_ / "config");
        fs::create_directories(home_ / "runtime");
        fs::permissions(home_ / "runtime", fs::perms::owner_all);

        content_.resize(2 * 1024 * 1024);
        std::mt19937 random(5);
        for (char& b : content_) {
            b = static_cast<char>(random());
        }
        server_ = std::make_unique<RawHttpServer>(
            [this](const RawRequest& request) { return answer(request); });

        // A display number another test's server is giving up at the same moment can be lost
        // again right after it was picked: a start that does not come up is tried anew.
        bool managed = false;
        for (int attempt = 0; attempt < 3 && !managed; ++attempt) {
            openbox_ = Child(); // the ones before, if any, end first
            xvfb_ = Child();
            display_ = start_xvfb();
            if (display_.empty()) {
                continue;
            }
            x_env_ = {{"DISPLAY", display_}};
            openbox_ = Child({"openbox", "--sm-disable"},
                             {{"DISPLAY", display_},
                              {"HOME", home_.string()},
                              {"XDG_CONFIG_HOME", (home_ / "config").string()}});
            managed = eventually(
                [this] {
                    int code = -1;
                    output_of({"wmctrl", "-m"}, x_env_, &code);
                    return code == 0;
                },
                std::chrono::seconds(10));
        }
        ASSERT_TRUE(managed) << "openbox did not start";
    }

    // Starts Xvfb on a free display it picks itself; returns ":N", or nothing when it gave none.
    std::string start_xvfb() {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) {
            return {};
        }
        xvfb_ = Child({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                       "1024x768x24", "-nolisten", "tcp"},
                      {}, pipe_fds[1]);
        ::close(pipe_fds[1]);
        std::string number;
        char c = 0;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(pipe_fds[0]);
        return number.empty() ? std::string() : ":" + number;
    }

    void TearDown() override {
        program_.stop();
        openbox_.stop();
        xvfb_.stop();
        server_.reset();
        std::error_code ignored;
        if (!home_.empty()) {
            fs::remove_all(home_, ignored);
        }
    }

    RawHttpServer::Answer answer(const RawRequest& request) {
        RawAnswer a;
        if (request.target.rfind("/baidu/", 0) == 0) {
            ++resolves_;
            a.body = "{\"name\": \"slow.bin\", \"size\": \"" + std::to_string(content_.size()) +
                     "\", \"download\": \"" + server_->url("/f/slow.bin") +
                     "\", \"md5\": \"m\", \"share\": \"s\"}";
            return a;
        }
        a = quillmoor::testing::ranged_answer(request, content_);
        if (a.status == 206) {
            ++blocks_;
        }
        a.delay_ms = block_delay_ms_;
        return a;
    }

    fs::path downloaded() const { return home_ / "Tarrowin" / "slow.bin"; }

    // Starts the program and returns its window's id.
    std::string start_program() {
        program_ = Child({QUILLMOOR_BIN_DIR "/quillmoor"},
                         {{"DISPLAY", display_},
                          {"QT_QPA_PLATFORM", "xcb"},
                          {"HOME", home_.string()},
                          {"XDG_CONFIG_HOME", (home_ / "config").string()},
                          {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
                          {"QUILLMOOR_RESOLVER", "127.0.0.1:" + std::to_string(server_->port())}});
        std::string window;
        eventually(
            [&] {
                std::stringstream found(output_of(
                    {"xdotool", "search", "--onlyvisible", "--name", "^Quillmoor"}, x_env_));
                found >> window;
                return !window.empty();
            },
            std::chrono::seconds(30));
        return window;
    }

    void click(const std::string& window, std::array<int, 2> at) {
        output_of({"xdotool", "mousemove", "--window", window, std::to_string(at[0]),
                   std::to_string(at[1]), "click", "1"},
                  x_env_);
    }

    // Resolves, turns to the download page and starts the download, as a user does; true once
    // the server sees the first blocks asked for.
    bool start_download(const std::string& window) {
        const int before = blocks_;
        // A window just mapped may miss a click: the resolve button is clicked until the
        // resolver is asked.
        const int resolves = resolves_;
        for (int attempt = 0; attempt < 5 && resolves_ == resolves; ++attempt) {
            click(window, resolve_button);
            eventually([&] { return resolves_ > resolves; }, std::chrono::seconds(1));
        }
        // Clicks that come while the resolve still runs do nothing, and a point may miss the
        // tab: then the next one is tried.
        for (const int x : download_tab_x) {
            click(window, {x, tab_row_y});
            click(window, download_button);
            if (eventually([&] { return blocks_ > before; }, std::chrono::seconds(3))) {
                return true;
            }
        }
        return false;
    }

    fs::path home_;
    std::string content_;
    std::unique_ptr<RawHttpServer> server_;
    std::atomic<int> blocks_{0};
    std::atomic<int> resolves_{0};
    std::atomic<int> block_delay_ms_{100};
    std::string display_;
    Environment x_env_;
    Child xvfb_;
    Child openbox_;
    Child program_;
};

TEST_F(XvfbCloseTest, WindowManagerCloseStopsTheTransferAndTheNextStartResumes) {
    const struct {
        const char* how;
        std::vector<std::string> command; // "WINDOW" stands for the window's id
    } closes[] = {
        {"wmctrl -c", {"wmctrl", "-i", "-c", "WINDOW"}},
        {"Alt+F4", {"xdotool", "windowactivate", "--sync", "WINDOW", "key", "alt+F4"}},
    };
    std::size_t held = 0;
    for (const auto& close : closes) {
        // About 100 blocks of 20 KB at 100 ms each: ten seconds for the whole file.
        block_delay_ms_ = 100;
        const std::string window = start_program();
        ASSERT_FALSE(window.empty()) << close.how << ": no window";
        ASSERT_TRUE(start_download(window)) << close.how << ": the download did not start";
        const int started = blocks_;
        ASSERT_TRUE(eventually([&] { return blocks_ >= started + 3; }, std::chrono::seconds(30)));

        std::vector<std::string> command = close.command;
        for (auto& word : command) {
            if (word == "WINDOW") {
                word = window;
            }
        }
        // The program ends within a second or two once it takes the close; the window manager
        // may miss one sent while it still settles the window, so it is sent up to three times,
        // well before the file's ten seconds are over. Then a hang guard.
        int ended = -1;
        for (int attempt = 0; attempt < 3 && ended == -1; ++attempt) {
            output_of(command, x_env_);
            ended = program_.wait_for(std::chrono::seconds(2));
        }
        if (ended == -1) {
            ended = program_.wait_for(std::chrono::seconds(20));
        }
        EXPECT_EQ(ended, 0) << close.how;

        const std::string part = read_file(downloaded());
        EXPECT_GT(part.size(), held) << close.how;
        EXPECT_LT(part.size(), content_.size()) << close.how << ": the close waited for the end";
        EXPECT_TRUE(content_.compare(0, part.size(), part) == 0) << close.how << ": not a prefix";
        held = part.size();
        program_.stop();
    }

    // The next start resumes after the blocks already in the file.
    block_delay_ms_ = 0;
    const std::string window = start_program();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(start_download(window));
    EXPECT_TRUE(eventually([&] { return read_file(downloaded()).size() >= content_.size(); },
                           std::chrono::seconds(60)));
    EXPECT_TRUE(read_file(downloaded()) == content_);
}

} // namespace
