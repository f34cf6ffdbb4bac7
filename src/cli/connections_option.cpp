/*
 * Reads and validates --connections, accepting a count or the word auto and rewriting the raw text
 * in place to a plain number before CLI11 stores it. It also decides which --block-size values fit
 * the chosen connection count. several_connections is the shared test, in which auto counts as
 * more than one connection. Problems come back as strings, empty meaning none, for CLI11 or
 * say_usage_problem to report.
 */
#include "cli/connections_option.h"

#include "cli/cli_support.h"
#include "download/several/multi_transfer.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>

namespace quillmoor::cli {

namespace {

constexpr const char* auto_word = "auto";

} // namespace

std::string connections_value_problem(std::string& value) {
    // Blanks around the value are let pass, as the count alone always was.
    const std::size_t first = value.find_first_not_of(" \t");
    // Spaces and tabs at both ends are cut: "  8 " becomes "8"; a value of blanks only becomes
    // empty and then fails the digit test.
    value = first == std::string::npos
                ? std::string()
                : value.substr(first, value.find_last_not_of(" \t") + 1 - first);
    if (value == auto_word) {
        value = std::to_string(auto_connections);
        return {};
    }
    // Digits only: no sign, no blank, no fraction, no exponent.
    unsigned n = 0;
    const char* end = value.data() + value.size();
    // from_chars stops at the first non-digit and reports overflow as an error, so "4x" leaves at
    // short of end and "99999999999" sets error.
    const auto [at, error] = std::from_chars(value.data(), end, n);
    const bool digits = !value.empty() && value.front() >= '0' && value.front() <= '9';
    if (!digits || error != std::errc() || at != end || n < 1 ||
        n > static_cast<unsigned>(MultiTransfer::max_connections)) {
        return "Value " + value + " not in range 1 to " +
               std::to_string(MultiTransfer::max_connections) + ", nor the word auto";
    }
    // "007" passes as 7 and is stored as "7", so CLI11 reads a plain number.
    value = std::to_string(n); // leading zeros gone
    return {};
}

void add_connections_option(CLI::App& command, unsigned& connections, unsigned fallback) {
    // Preset because CLI11 writes connections only when the option is given.
    connections = fallback;
    command
        .add_option("--connections", connections,
                    "Connections used at once, each asking for the next block (1 = one block "
                    "after another; auto = start with a few and add more while they bring "
                    "speed, up to 64)")
        ->type_name("N|auto")
        ->transform(CLI::Validator(connections_value_problem, "", "connections"))
        ->default_str(fallback == auto_connections ? auto_word : std::to_string(fallback));
}

bool several_connections(unsigned connections) {
    return connections == auto_connections || connections > 1;
}

std::string block_size_problem(unsigned connections, bool given, unsigned block_kb,
                               unsigned single_limit_kb) {
    // Without --block-size there is nothing to check, whatever the connections.
    if (!given) {
        return {};
    }
    const std::string value = "--block-size: Value " + std::to_string(block_kb);
    if (!several_connections(connections)) {
        // A single_limit_kb of 0 means this command takes --block-size only with several
        // connections; otherwise 0 up to that limit passes on one connection.
        if (single_limit_kb == 0) {
            return "--block-size: needs --connections 2 or more";
        }
        if (block_kb > single_limit_kb) {
            return value + " not in range 0 to " + std::to_string(single_limit_kb);
        }
        return {};
    }
    // With several connections a block must be 1 to 16384 KB, so 0 or 20000 is refused here even
    // where one connection would take it.
    if (block_kb < 1 || block_kb > max_multi_block_kb) {
        return value + " not in range 1 to " + std::to_string(max_multi_block_kb) +
               " with several connections";
    }
    return {};
}

void say_usage_problem(const std::string& problem, const std::string& command) {
    say(problem);
    std::fprintf(stderr, "Run 'quillmoor-cli %s --help' for more information.\n", command.c_str());
}

} // namespace quillmoor::cli
