// --connections N|auto for download and get, and what --block-size means with several connections.
#pragma once

#include "download/common/transfer_request.h"

#include <cstdint>
#include <string>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace quillmoor::cli {

// The block size in KB that --block-size accepts with several connections: 1 to this.
inline constexpr unsigned max_multi_block_kb = 16384;

// --connections auto: the transfer finds its own number (the request's auto_connections).
inline constexpr unsigned auto_connections = TransferRequest::auto_connections;

// Adds --connections N|auto (1-64 or the word auto) to command; the value lands in connections
// (auto_connections for auto), which starts as fallback.
void add_connections_option(CLI::App& command, unsigned& connections, unsigned fallback);

// What --connections makes of value: "" when it is a count from 1 to 64 or the word auto, which
// value then holds as a number (auto_connections for auto); else why it is refused.
std::string connections_value_problem(std::string& value);

// Whether connections may run more than one connection at once: auto, or 2 and more.
bool several_connections(unsigned connections);

// Why --block-size block_kb cannot be used with connections (given: whether it was on the
// command line; single_limit_kb: its limit on one connection); empty when it can. Auto counts
// as several connections.
std::string block_size_problem(unsigned connections, bool given, unsigned block_kb,
                               unsigned single_limit_kb);

// Says problem on standard error, with the way to the command's help, as for other errors of
// the command line.
void say_usage_problem(const std::string& problem, const std::string& command);

} // namespace quillmoor::cli
