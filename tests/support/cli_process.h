// Runs the built quillmoor-cli as a child process and keeps what it said.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmoor::testing {

struct CliOutput {
    int exit_status = -1; // -1 when it did not exit by itself
    std::string out;      // standard output
    std::string err;      // standard error
    // The last line of standard output, without its line end.
    std::string last_line() const;
};

// Runs quillmoor-cli with args. resolver_env sets QUILLMOOR_RESOLVER; without it the variable
// is removed. The proxy variables curl reads are removed too, so that no test goes through a
// proxy of the machine's; env sets variables (NAME, value) after that.
CliOutput run_quillmoor_cli(const std::vector<std::string>& args,
                            const std::optional<std::string>& resolver_env = std::nullopt,
                            const std::vector<std::pair<std::string, std::string>>& env = {});

} // namespace quillmoor::testing
