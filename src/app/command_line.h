// The window program's command line: --help and --version print and end the program before any
// window or display is needed; any other argument is a usage error.
#pragma once

#include <cstdio>
#include <optional>

namespace quillmoor {

// The exit code when the command line ends the program; nothing when the window is to run.
std::optional<int> handle_command_line(int argc, const char* const* argv, std::FILE* out,
                                       std::FILE* err);

} // namespace quillmoor
