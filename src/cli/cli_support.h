// What the subcommands share: the resolver option, texts made fit for a terminal, and what the
// commands say on standard error.
#pragma once

#include "download/md5_check.h"
#include "resolve/resolve.h"
#include "text/text.h"

#include <cstddef>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace quillmoor::cli {

// Adds --resolver HOST[:PORT] to command; the value lands in value.
void add_resolver_option(CLI::App& command, std::string& value);

// Why host cannot name a resolver ("HOST" or "HOST:PORT", an IPv6 address in brackets);
// empty when it can.
std::string resolver_problem(const std::string& host);

// The --resolver value when given, else QUILLMOOR_RESOLVER when set, else the default. Empty
// (after saying why) when the environment's value cannot be used.
std::optional<Text> chosen_resolver(const std::string& option);

// One line on standard error, after the program's name; outside text in it is shown by the
// rule of text/shown_text.h.
void say(const std::string& line);
// The same for a line that reports no error: left out under --quiet.
void note(const std::string& line);
void set_quiet(bool quiet);
bool quiet();

// A code page 936 text from outside made harmless for a terminal line: its first limit bytes,
// in UTF-8, shown by the rule of text/shown_text.h (controls and bidirectional controls
// escaped). A UTF-8 text goes to shown_text itself.
std::string terminal_text(const Text& text, std::size_t limit = std::string::npos);

// Says why a resolve gave no download address, and what to do about it: the sentence of
// resolve_failure_words (resolve_words.h), which it returns.
std::string explain_missing_address(const ShareFacts& facts, const Text& host);

// Says what the check of a finished download found and returns the exit status it gives.
// what_was_expected names where the expected value came from ("the resolver", "--md5"). said,
// when given, receives the sentence of a mismatch or of a file that could not be read.
int report_md5(const Md5Check& check, const Text& expected, const std::string& what_was_expected,
               std::string* said = nullptr);

} // namespace quillmoor::cli
