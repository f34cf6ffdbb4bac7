/*
 * Runs the built quillmoor-cli in a forked child whose standard output and standard error go into
 * two unnamed temporary files, and returns what it wrote with its exit status. The child's
 * environment is prepared before execv: the resolver variable is set or removed, the proxy
 * variables are removed, then the caller's pairs are applied. The parent waits for the child and
 * then reads both files back from their start.
 */
#include "cli_process.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmoor::testing {

namespace {

// The whole content of an open file, read from its start.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    ::lseek(fd, 0, SEEK_SET);
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, std::size_t(got));
    }
    return text;
}

} // namespace

std::string CliOutput::last_line() const {
    std::string text = out;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    // With no newline left, rfind gives npos and npos + 1 wraps to 0, so the whole text is
    // returned; "a\nb\n" becomes "a\nb" and yields "b".
    return text.substr(text.rfind('\n') + 1);
}

CliOutput run_quillmoor_cli(const std::vector<std::string>& args,
                            const std::optional<std::string>& resolver_env,
                            const std::vector<std::pair<std::string, std::string>>& env) {
    CliOutput output;
    // The child writes into two unnamed temporary files, read once it has ended.
    const int out = ::open("/tmp", O_TMPFILE | O_RDWR, 0600);
    const int err = ::open("/tmp", O_TMPFILE | O_RDWR, 0600);
    if (out < 0 || err < 0) {
        // Returning here leaves exit_status at -1 and both outputs empty.
        return output;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (resolver_env) {
            ::setenv("QUILLMOOR_RESOLVER", resolver_env->c_str(), 1);
        } else {
            ::unsetenv("QUILLMOOR_RESOLVER");
        }
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        // These come last, so a pair can override QUILLMOOR_RESOLVER or restore a proxy variable.
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        const std::string program = QUILLMOOR_BIN_DIR "/quillmoor-cli";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv needs a null-terminated argv; if it fails, the child exits with 127 and that
        // becomes exit_status.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // If fork failed or the child was ended by a signal, exit_status stays -1.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        output.exit_status = WEXITSTATUS(status);
    }
    output.out = read_all(out);
    output.err = read_all(err);
    ::close(out);
    ::close(err);
    return output;
}

} // namespace quillmoor::testing
