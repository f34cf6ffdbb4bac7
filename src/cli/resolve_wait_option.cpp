/*
 * Registers two hidden limits for get, each checked to lie between 1 and the normal deadline, so
 * that they can only shorten the waits.
 */
#include "cli/resolve_wait_option.h"

#include "download/refresh_policy.h"
#include "resolve/resolve.h"

#include <CLI/CLI.hpp>

namespace quillmoor::cli {

void add_resolve_wait_option(CLI::App& command, long& wait_ms) {
    // The empty description keeps the range out of the option's text.
    command.add_option("--resolve-wait-ms", wait_ms)
        ->check(CLI::Range(1L, resolve_deadline_ms).description(""))
        ->group(""); // no group: not in the help
}

void add_refresh_deadline_option(CLI::App& command, std::int64_t& deadline_ms) {
    command.add_option("--refresh-deadline-ms", deadline_ms)
        ->check(CLI::Range(std::int64_t{1}, RefreshPolicy::default_deadline_ms).description(""))
        ->group("");
}

} // namespace quillmoor::cli
