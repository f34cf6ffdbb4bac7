// The subcommands of quillmoor-cli. Each add_*_command() sets up its subcommand on the program's
// command line and returns the routine that runs it once the command line has been read; the
// routine returns the process's exit status.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace quillmoor::cli {

// Exit statuses, as the README lists them.
inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;      // the resolve or the download failed
inline constexpr int exit_usage = 2;        // the command line could not be used
inline constexpr int exit_md5_mismatch = 3; // the file is complete but its MD5 or SHA-256 differs

struct Command {
    CLI::App* app = nullptr;  // the subcommand; parsed() tells whether it was chosen
    std::function<int()> run; // runs it with the values read
};

Command add_resolve_command(CLI::App& program);
Command add_download_command(CLI::App& program);
Command add_get_command(CLI::App& program);

} // namespace quillmoor::cli
