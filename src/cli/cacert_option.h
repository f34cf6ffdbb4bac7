// --cacert FILE for download and get, curl's name: the certificates an HTTPS server must be
// signed by, instead of the system's (a private CA's, a company's or a home NAS's).
#pragma once

#include "download/common/transfer_failure.h"

#include <string>

namespace CLI {
class App;
} // namespace CLI

namespace quillmoor::cli {

// Adds --cacert FILE to command; the path lands in ca_file (empty when not given). A file that
// does not exist or cannot be read is an error of the command line.
void add_cacert_option(CLI::App& command, std::string& ca_file);

// After a download's failure: when the server's certificate was refused for an issuer the
// trusted certificates do not hold, says how to name a private CA.
void hint_cacert(const TransferFailure& failure);

} // namespace quillmoor::cli
