#include "cli/connections_option.h"

#include "cli/cli_support.h"
#include "download/several/multi_transfer.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace quillmoor::cli {

void add_connections_option(CLI::App& command, unsigned& connections) {
    command
        .add_option("--connections", connections,
                    "Connections used at once, each asking for the next block (1 = one block "
                    "after another)")
        ->type_name("N")
        ->check(
            CLI::Range(1u, static_cast<unsigned>(MultiTransfer::max_connections)).description(""))
        ->capture_default_str();
}

std::string block_size_problem(unsigned connections, bool given, unsigned block_kb,
                               unsigned single_limit_kb) {
    if (!given) {
        return {};
    }
    const std::string value = "--block-size: Value " + std::to_string(block_kb);
    if (connections <= 1) {
        if (single_limit_kb == 0) {
            return "--block-size: needs --connections 2 or more";
        }
        if (block_kb > single_limit_kb) {
            return value + " not in range 0 to " + std::to_string(single_limit_kb);
        }
        return {};
    }
    if (block_kb < 1 || block_kb > max_multi_block_kb) {
        return value + " not in range 1 to " + std::to_string(max_multi_block_kb) +
               " with several connections";
    }
    return {};
}

void say_usage_problem(const std::string& problem, const std::string& command) {
    say(problem);
    std::fprintf(stderr, "Run 'quillmoor-cli %s --help' for more information.\n", command.c_str());
}

} // namespace quillmoor::cli
