/*
 * Registers --sha256 on a command and checks a finished file against it. add_sha256_option binds
 * the option to the caller's string and refuses a malformed value while the command line is
 * parsed. check_sha256 is then given that same string and the file's path once the download is
 * complete. It reads the file back and turns the comparison into an exit status.
 */
#include "cli/sha256_option.h"

#include "base/sha256.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "text/ascii.h"

#include <CLI/CLI.hpp>

namespace quillmoor::cli {

void add_sha256_option(CLI::App& command, std::string& sha256) {
    command
        .add_option("--sha256", sha256,
                    "Check the finished file against this SHA-256 (64 hexadecimal digits)")
        ->type_name("HEX")
        ->check(CLI::Validator(
            [](std::string& hex) {
                // CLI11 takes an empty string from a validator as acceptance; any other text
                // becomes the command-line error shown to the user.
                return is_sha256_hex(hex) ? std::string()
                                          : "'" + hex + "' is not 64 hexadecimal digits";
            },
            "", "sha256"));
}

int check_sha256(const std::string& expected, const std::string& path, std::string* said) {
    // An option that was not given leaves the string empty, so the file is not read and success is
    // returned.
    if (expected.empty()) {
        return exit_success;
    }
    const std::optional<std::string> actual = sha256_of_file(path);
    std::string sentence;
    int status = exit_success;
    if (!actual) {
        sentence = "SHA-256 not checked: the file could not be read back.";
        status = exit_failure;
    } else if (ascii_lowered(expected) != *actual) {
        sentence = "SHA-256 mismatch: --sha256 gave " + expected + ", the file has " + *actual +
                   ". The file is kept.";
        // A mismatch returns the same exit status as an MD5 mismatch.
        status = exit_md5_mismatch;
    } else {
        // A match is only a note and leaves said untouched.
        note("SHA-256 matched: " + *actual + ".");
        return exit_success;
    }
    // Both failure sentences are said and, when said is given, copied out for the caller.
    say(sentence);
    if (said != nullptr) {
        *said = sentence;
    }
    return status;
}

} // namespace quillmoor::cli
