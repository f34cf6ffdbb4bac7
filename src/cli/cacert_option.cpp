/*
 * Adds the --cacert option, whose file is checked while the command line is parsed, and after a
 * failed transfer suggests that option when the server's certificate had an unknown issuer.
 */
#include "cli/cacert_option.h"

#include "cli/cli_support.h"

#include <CLI/CLI.hpp>

#include <fstream>

namespace quillmoor::cli {

void add_cacert_option(CLI::App& command, std::string& ca_file) {
    command
        .add_option("--cacert", ca_file,
                    "Trust only the certificates in FILE (PEM) for HTTPS, for a server whose "
                    "certificate a private CA signed; default: the system's. Certificates are "
                    "always checked")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& path) {
                if (path.empty()) {
                    return std::string("the file name must not be empty");
                }
                // Reading one byte separates a readable, non-empty file from one that is missing,
                // unreadable or empty.
                std::ifstream in(path, std::ios::binary);
                char byte = 0;
                // An empty string tells CLI11 the value is accepted; any other string is the error
                // it reports.
                return in && in.get(byte) ? std::string()
                                          : "'" + path + "' cannot be read (or is empty)";
            },
            "", "cacert"));
}

void hint_cacert(const TransferFailure& failure) {
    // Only an unknown issuer leads to the hint; any other certificate fault says nothing here.
    if (failure.kind == TransferFailure::Kind::certificate &&
        failure.fault == CertificateFault::unknown_issuer) {
        say("if a private CA (a company's, a NAS's) signed the server's certificate, name its "
            "certificate with --cacert FILE");
    }
}

} // namespace quillmoor::cli
