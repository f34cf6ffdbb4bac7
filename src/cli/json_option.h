// --json for resolve and get: one JSON object per link on standard output (UTF-8, one line
// each), for scripts; the lines meant for people go to standard error or away. The fields are
// listed in the README.
#pragma once

#include "resolve/resolve.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
} // namespace CLI

namespace quillmoor::cli {

class Destination;

// Adds --json to command.
void add_json_option(CLI::App& command, bool& json);

// What became of one link; an empty optional is written as null.
struct LinkReport {
    std::string link;                 // as given (UTF-8)
    std::optional<std::string> name;  // the resolver's file name
    std::optional<std::int64_t> size; // the resolver's size in bytes
    std::optional<std::string> md5;   // the resolver's MD5
    std::optional<std::string> address;
    std::optional<std::string> path;   // where the file was saved; "-" for standard output
    std::string outcome = "failed";    // "done", "failed", "md5-mismatch", ...
    std::optional<std::string> reason; // the sentence said on standard error; none when done
    std::optional<std::int64_t> bytes; // the bytes the file holds at the end
    std::optional<int> connections;    // the connections a complete transfer settled on
    double seconds = 0;                // spent on this link
};

// The facts a resolve learned about link, in a report (path, outcome, reason, bytes and seconds
// still to fill).
LinkReport link_report(const std::string& link, const ShareFacts& facts);

// Sets in report where the link's file went and the bytes it holds; nothing when no file is
// left.
void report_destination(LinkReport& report, const Destination& destination);

// The report of a resolve alone: done with an address, else failed with the sentence said.
LinkReport resolve_report(const std::string& link, const ShareFacts& facts, const Text& host,
                          double seconds);

// The report of a link a stop left out: stopped, "not started".
LinkReport not_started_report(const std::string& link);

// Seconds from started to now.
double seconds_since(std::chrono::steady_clock::time_point started);

// report as one line of JSON, without its line end. Texts that are not valid UTF-8 get U+FFFD
// in place of their bad bytes.
std::string link_json(const LinkReport& report);

// Writes report's line on standard output.
void print_link_json(const LinkReport& report);

} // namespace quillmoor::cli
