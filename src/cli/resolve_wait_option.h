// --resolve-wait-ms MS for get, left out of the help: how long one resolve may take, so that a
// test need not wait the whole minute for a resolver that never answers.
#pragma once

namespace CLI {
class App;
} // namespace CLI

namespace quillmoor::cli {

// Adds the hidden option to command; the value lands in wait_ms (1 to the default deadline).
void add_resolve_wait_option(CLI::App& command, long& wait_ms);

} // namespace quillmoor::cli
