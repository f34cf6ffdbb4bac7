// --limit-rate RATE for download and get, curl's name and spelling: a speed limit for the whole
// transfer, shared by all its connections.
#pragma once

#include <cstdint>
#include <string_view>

namespace CLI {
class App;
} // namespace CLI

namespace quillmoor::cli {

// RATE in bytes a second: a whole number with an optional K, M or G (powers of 1024, either
// case), as curl takes it. -1 for anything else, 0, or a value too large.
std::int64_t rate_from_text(std::string_view text);

// Adds --limit-rate RATE to command; the bytes a second land in bytes_per_second (0, no limit,
// when not given). 0 or a value that is not a rate is an error of the command line.
void add_limit_rate_option(CLI::App& command, std::int64_t& bytes_per_second);

} // namespace quillmoor::cli
