// --resolve-wait-ms MS and --refresh-deadline-ms MS for get, left out of the help: how long one
// resolve may take, and all the refreshes of an expired address after the file last grew, so
// that a test need not wait the whole minute for a resolver that never answers.
#pragma once

#include <cstdint>

namespace CLI {
class App;
} // namespace CLI

namespace quillmoor::cli {

// Adds the hidden option to command; the value lands in wait_ms (1 to the default deadline).
void add_resolve_wait_option(CLI::App& command, long& wait_ms);
// Adds the hidden refresh deadline to command; the value lands in deadline_ms (1 to the default
// deadline).
void add_refresh_deadline_option(CLI::App& command, std::int64_t& deadline_ms);

} // namespace quillmoor::cli
