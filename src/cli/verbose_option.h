// -v/--verbose for resolve, download and get: one short line on standard error for every
// request, when it has been answered or has ended, as curl's -v marks what it sends with "> ",
// and one for every change in the number of connections a transfer uses.
#pragma once

#include "download/common/connection_step.h"
#include "download/common/request_line.h"
#include "resolve/resolve.h"
#include "text/text.h"

#include <cstdint>
#include <string>

namespace CLI {
class App;
} // namespace CLI

namespace quillmoor::cli {

class ConsoleView;

// Adds -v,--verbose to command; its help names the connection steps when the command transfers
// a file. Given with -q (which must be added before), the command line is refused.
void add_verbose_option(CLI::App& command, bool& verbose, bool transfers = true);

// The line for one block request: "> bytes=FIRST-LAST STATUS conn N MS ms", where STATUS is the
// answer's code, "no answer", "timed out" or "stopped".
std::string request_line_text(const RequestLine& line);
// The line for one resolver request: "> resolver HOST STATUS MS ms".
std::string resolver_line_text(const std::string& host, int status, std::int64_t milliseconds);

// When verbose, a transfer's request log that writes a line for each of its requests (ending
// view's progress line first, so that each stands on a line of its own); else none.
RequestLog request_log(ConsoleView& view, bool verbose);

// When verbose, a transfer's connection log that writes each step in words (see
// connection_step_words), as request_log writes requests; else none.
ConnectionLog connection_log(ConsoleView& view, bool verbose);

// resolve_share(host, link), with a line for its request when verbose.
ShareFacts resolve_logged(const Text& host, const Text& link, bool verbose,
                          long wait_ms = resolve_deadline_ms, const ProxySetting& proxy = {});

} // namespace quillmoor::cli
