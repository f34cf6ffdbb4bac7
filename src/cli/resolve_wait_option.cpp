#include "cli/resolve_wait_option.h"

#include "resolve/resolve.h"

#include <CLI/CLI.hpp>

namespace quillmoor::cli {

void add_resolve_wait_option(CLI::App& command, long& wait_ms) {
    command.add_option("--resolve-wait-ms", wait_ms)
        ->check(CLI::Range(1L, resolve_deadline_ms).description(""))
        ->group(""); // no group: not in the help
}

} // namespace quillmoor::cli
