#include "cli/connections_option.h"

#include "download/multi_transfer.h"

#include <CLI/CLI.hpp>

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
    if (!given)
        return {};
    if (connections <= 1) {
        if (block_kb > single_limit_kb)
            return single_limit_kb == 0
                       ? "--block-size needs --connections 2 or more"
                       : "--block-size: " + std::to_string(block_kb) + " is more than " +
                             std::to_string(single_limit_kb) + " KB, the most for one connection";
        return {};
    }
    if (block_kb < 1 || block_kb > max_multi_block_kb)
        return "--block-size: with several connections 1-" + std::to_string(max_multi_block_kb) +
               " KB";
    return {};
}

} // namespace quillmoor::cli
