// --connections N for download and get, and what --block-size means with several connections.
#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace quillmoor::cli {

// The block size in KB that --block-size accepts with several connections: 1 to this.
inline constexpr unsigned max_multi_block_kb = 16384;

// Adds --connections N (1-64, default 1) to command; the value lands in connections.
void add_connections_option(CLI::App& command, unsigned& connections);

// Why --block-size block_kb cannot be used with connections (given: whether it was on the
// command line; single_limit_kb: its limit on one connection); empty when it can.
std::string block_size_problem(unsigned connections, bool given, unsigned block_kb,
                               unsigned single_limit_kb);

// Says problem on standard error, with the way to the command's help, as for other errors of
// the command line.
void say_usage_problem(const std::string& problem, const std::string& command);

} // namespace quillmoor::cli
