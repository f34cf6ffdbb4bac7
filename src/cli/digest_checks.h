// The checks of a complete file that get makes: the resolver's MD5 (computed during the
// download), the MD5 and the SHA-256 the user gave.
#pragma once

#include "base/digest.h"
#include "download/md5_check.h"
#include "text/text.h"

#include <string>
#include <vector>

namespace quillmoor::cli {

// What the checks found, the worst first: a file that could not be read back goes before a
// mismatch, and the first mismatch before a later one.
struct DigestVerdict {
    int exit_status = 0;
    std::string outcome = "done"; // "done", "failed", "md5-mismatch" or "sha256-mismatch"
    std::string said;             // the sentence of the worst finding; empty when done
    std::string differs;          // for a mismatch, the words after "saved to PATH"
};

// Checks the complete file at path against resolver_md5 (resolver_check: the check made during
// the download), then md5 and sha256 (each skipped when empty), each saying its line.
DigestVerdict check_digests(const Text& resolver_md5, const Md5Check& resolver_check,
                            const std::string& md5, const std::string& sha256,
                            const std::string& path);

// The digests the user gave (each skipped when empty), for the transfer.
std::vector<ExpectedDigest> given_digests(const std::string& md5, const std::string& sha256);

} // namespace quillmoor::cli
