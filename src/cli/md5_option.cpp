/*
 * Gives download and get their --md5 option, and checks a complete download against the expected
 * digest. The file's digest is either the one the download already computed or one read from the
 * file here. report_md5 then turns the outcome into its words and the exit status.
 */
#include "cli/md5_option.h"

#include "base/md5.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "text/ascii.h"

#include <CLI/CLI.hpp>

namespace quillmoor::cli {

void add_md5_option(CLI::App& command, std::string& md5) {
    command
        .add_option("--md5", md5,
                    "Check the finished file against this MD5 (32 hexadecimal digits)")
        ->type_name("HEX")
        ->check(CLI::Validator(
            [](std::string& hex) {
                return is_md5_hex(hex) ? std::string()
                                       : "'" + hex + "' is not 32 hexadecimal digits";
            },
            "", "md5"));
}

int check_given_md5(const std::string& expected, const std::string& computed,
                    const std::string& path, std::string* said) {
    if (expected.empty()) {
        return exit_success;
    }
    Md5Check check;
    check.expected = expected;
    // An empty computed means the file is read here; when md5_of_file gives no value, the case is
    // reported as unreadable, not as a mismatch.
    const std::optional<std::string> actual =
        computed.empty() ? md5_of_file(path) : std::optional<std::string>(computed);
    if (!actual) {
        check.kind = Md5Check::Kind::unreadable;
    } else {
        check.actual = *actual;
        // Only expected is lowered, so an uppercase --md5 matches a lowercase actual digest.
        check.kind = ascii_lowered(expected) == *actual ? Md5Check::Kind::matched
                                                        : Md5Check::Kind::mismatched;
    }
    return report_md5(check, expected, "--md5", said);
}

} // namespace quillmoor::cli
