// quillmoor-cli's progress on standard error: under a pseudo-terminal one line redrawn in place
// that never gets wider than the terminal; into a file a line now and then, no "\r"; with
// --quiet nothing but errors.
#include "cli/display_width.h"
#include "cli_process.h"
#include "download_reports.h"
#include "range_server.h"
#include "ranged_answer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmoor::testing {
namespace {

const std::string program = QUILLMOOR_BIN_DIR "/quillmoor-cli";

struct PtyRun {
    int exit_status = -1;
    std::string output; // standard output and standard error, as the terminal got them
};

// Runs quillmoor-cli with args on a pseudo-terminal of columns columns.
PtyRun run_on_terminal(const std::vector<std::string>& args, unsigned short columns) {
    PtyRun run;
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::setsid();
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::unsetenv("COLUMNS");
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // EIO once the child has closed the terminal
        }
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exit_status = WEXITSTATUS(status);
    }
    return run;
}

// The pieces between "\r" and "\n": what the terminal shows on one row at a time.
std::vector<std::string> rows(const std::string& output) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : output) {
        if (c == '\r' || c == '\n') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    return pieces;
}

class CliProgress : public ::testing::Test {
protected:
    std::string content = pattern_bytes(600'000);
    // About two seconds for the file: several redraws.
    RangeServer server{content, [] {
                           RangeServerOptions options;
                           options.bytes_per_second = 300'000;
                           return options;
                       }()};
    TempFolder folder;
    // A long name of wide characters, which counts two columns each.
    std::string file = (folder.path() / "下载的文件名字很长很长很长很长很长很长很长.bin").string();
};

TEST_F(CliProgress, OneLineThatFitsTheTerminal) {
    for (const unsigned short columns : {40, 120}) {
        SCOPED_TRACE(columns);
        std::filesystem::remove(file);
        const PtyRun run = run_on_terminal({"download", server.url(), file}, columns);
        EXPECT_EQ(run.exit_status, 0) << run.output;
        EXPECT_TRUE(read_file(file) == content);
        int redraws = 0;
        for (const std::string& row : rows(run.output)) {
            if (row.starts_with("quillmoor-cli: saved to")) {
                continue; // a message, which may wrap like any other
            }
            EXPECT_LT(cli::display_width(row), columns) << row;
            redraws += row.find(" / 585 KiB") != std::string::npos ? 1 : 0;
        }
        EXPECT_GT(redraws, 1) << run.output;
        // The same row redrawn: no line feed between two states of the line.
        const std::size_t first = run.output.find(" / 585 KiB");
        const std::size_t last = run.output.rfind(" / 585 KiB");
        EXPECT_EQ(run.output.substr(first, last - first).find('\n'), std::string::npos);
        EXPECT_NE(run.output.find("585 KiB / 585 KiB  100%"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("下载完毕"), std::string::npos);
        // The final line: size, time and mean speed.
        EXPECT_NE(run.output.find(columns > 100 ? ": 585 KiB (600000 bytes) in " : "585 KiB in "),
                  std::string::npos)
            << run.output;
    }
}

TEST_F(CliProgress, IntoAFileALineEveryTenth) {
    const CliOutput run = run_quillmoor_cli({"download", server.url(), file});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    std::size_t lines = 0;
    for (const std::string& row : rows(run.err)) {
        if (!row.starts_with("quillmoor-cli:")) {
            EXPECT_LE(cli::display_width(row), 100u) << row;
        }
        lines += 1;
    }
    EXPECT_GE(lines, 5u) << run.err;
    EXPECT_LE(lines, 16u) << run.err; // a line each tenth, the summary, "saved to"
    EXPECT_NE(run.err.find("585 KiB / 585 KiB  100%"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "下载完毕\n");
}

TEST_F(CliProgress, QuietSaysOnlyErrors) {
    const PtyRun done = run_on_terminal({"download", "-q", server.url(), file}, 80);
    EXPECT_EQ(done.exit_status, 0);
    EXPECT_EQ(done.output, "下载完毕\r\n"); // the outcome line on standard output only
    const CliOutput failed = run_quillmoor_cli(
        {"download", "--quiet", server.url(), (folder.path() / "no/such/f").string()});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_TRUE(failed.err.starts_with("quillmoor-cli: cannot open ")) << failed.err;
}

} // namespace
} // namespace quillmoor::testing
