/*
 * Gathers what the subcommands share: the --resolver option with its fallback to
 * QUILLMOOR_RESOLVER, a process-wide quiet flag that note consults, and say, through which every
 * line reaches standard error after the program's name and a pass through shown_text. report_md5
 * turns the outcome of a finished download's MD5 check into words and one of the exit statuses of
 * commands.h.
 */
#include "cli/cli_support.h"

#include "cli/commands.h"
#include "cli/resolve_words.h"
#include "resolve/resolver_address.h"
#include "text/shown_text.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

namespace quillmoor::cli {

void add_resolver_option(CLI::App& command, std::string& value) {
    command
        .add_option("--resolver", value,
                    "The resolver service to ask (default: QUILLMOOR_RESOLVER, else " +
                        std::string(default_resolver_host) + ")")
        ->type_name("HOST[:PORT]")
        ->check(CLI::Validator([](std::string& host) { return resolver_problem(host); }, "",
                               "resolver"));
}

std::string resolver_problem(const std::string& host) {
    return resolver_address_problem(host);
}

std::optional<Text> chosen_resolver(const std::string& option) {
    // A given --resolver value has already passed the option's validator, so it is taken as it is.
    if (!option.empty()) {
        return Text(option);
    }
    // No validator has seen the environment's value, so it is checked here; a problem is said and
    // nullopt returned.
    const Text host = resolver_host_from_environment();
    if (const std::string problem = resolver_problem(host); !problem.empty()) {
        say("QUILLMOOR_RESOLVER: " + problem);
        return std::nullopt;
    }
    return host;
}

namespace {
// Shared by every command: set_quiet writes it and note reads it, so only lines that report no
// error are dropped.
bool quiet_mode = false;
} // namespace

void set_quiet(bool on) {
    quiet_mode = on;
}

bool quiet() {
    return quiet_mode;
}

void note(const std::string& line) {
    if (!quiet_mode) {
        say(line);
    }
}

void say(const std::string& line) {
    // Every line passes the rule for outside text once more: the product's own words are left
    // as they are, and whatever outside text a line quotes cannot reach the terminal raw.
    std::fprintf(stderr, "quillmoor-cli: %s\n", shown_text(line).c_str());
    std::fflush(stderr);
}

std::string terminal_text(const Text& text, std::size_t limit) {
    return shown_cp936_text(text, limit);
}

std::string explain_missing_address(const ShareFacts& facts, const Text& host) {
    std::string words = resolve_failure_words(facts, host);
    if (!words.empty()) {
        say(words);
    }
    return words;
}

// Only a mismatch and an unreadable file fill said; a match or an unchecked file leaves it
// untouched.
int report_md5(const Md5Check& check, const Text& expected, const std::string& what_was_expected,
               std::string* said) {
    using Kind = Md5Check::Kind;
    std::string sentence;
    switch (check.kind) {
    case Kind::matched:
        note("MD5 matched: " + check.actual + ".");
        // A match goes through note, so --quiet hides it.
        return exit_success;
    case Kind::mismatched:
        sentence = "MD5 mismatch: " + what_was_expected + " gave " + check.expected +
                   ", the file has " + check.actual + ". The file is kept.";
        say(sentence);
        if (said != nullptr) {
            *said = sentence;
        }
        // The file stays on disk; only exit status 3 tells a script that its content differs.
        return exit_md5_mismatch;
    case Kind::unreadable:
        sentence = "MD5 not checked: the file could not be read back.";
        say(sentence);
        if (said != nullptr) {
            *said = sentence;
        }
        return exit_failure;
    case Kind::not_checked:
        break;
    }
    // An empty expected value is only a note, while a value that is given but not 32 hex digits is
    // always said, quoted through terminal_text and cut to 80 bytes.
    if (expected.empty()) {
        note("MD5 not checked: " + what_was_expected + " gave no MD5.");
    } else {
        say("MD5 not checked: " + what_was_expected + " gave '" + terminal_text(expected, 80) +
            "', which is not 32 hexadecimal digits.");
    }
    // A check that could not be made never fails the command.
    return exit_success;
}

} // namespace quillmoor::cli
