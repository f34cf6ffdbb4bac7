// The nearest known option to one that was mistyped, for the usage message.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Error;
} // namespace CLI

namespace quillmoor::cli {

// The option of known ("--connections", "-o") nearest to typed ("--conections",
// "--conections=4": the value after "=" is left out), by edit distance; empty when none is near
// enough to be the one meant: at most 1 edit for a short option, 2 for a long one, and fewer than
// half its letters.
std::string nearest_option(const std::string& typed, const std::vector<std::string>& known);

// The options command takes and its help shows, long and short, with their dashes, "--help"
// included.
std::vector<std::string> options_of(const CLI::App& command);

// "the option '--conections' is not known; did you mean '--connections'?", or without the
// question when no option is near; empty when typed is not an option (no leading '-').
std::string unknown_option_words(const std::string& typed, const std::vector<std::string>& known);

// The usage message for error e of command, a subcommand of program: for an option it does not
// know, what unknown_option_words says of the first one; else what, as it is.
std::string with_option_hint(const CLI::App& program, const CLI::App& command, const CLI::Error& e,
                             const std::string& what);

} // namespace quillmoor::cli
