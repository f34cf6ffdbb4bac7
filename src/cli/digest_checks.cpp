/*
 * Runs get's checks of a complete file and folds their exit statuses into one DigestVerdict that
 * keeps the worst finding; each check prints its own line and hands its sentence back through
 * said.
 */
#include "cli/digest_checks.h"

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/md5_option.h"
#include "cli/sha256_option.h"

namespace quillmoor::cli {

DigestVerdict check_digests(const Text& resolver_md5, const Md5Check& resolver_check,
                            const std::string& md5, const std::string& sha256,
                            const std::string& path) {
    DigestVerdict worst;
    const auto take = [&worst](int status, const std::string& said, const char* mismatch,
                               const char* differs) {
        // A failure replaces a success or a mismatch, a mismatch replaces only a success, and
        // nothing replaces a failure: a resolver mismatch followed by a failing --sha256 read ends
        // as failed.
        const bool worse = status != exit_success && worst.exit_status != exit_failure &&
                           (worst.exit_status == exit_success || status == exit_failure);
        if (!worse) {
            return;
        }
        worst.exit_status = status;
        // The mismatch label is chosen only for exit_md5_mismatch, so a SHA-256 mismatch comes
        // back with that same status.
        worst.outcome = status == exit_md5_mismatch ? mismatch : "failed";
        worst.said = said;
        worst.differs = status == exit_md5_mismatch ? differs : "";
    };
    std::string said;
    take(report_md5(resolver_check, resolver_md5, "the resolver", &said), said, "md5-mismatch",
         ", but its MD5 differs from the resolver's");
    if (worst.exit_status == exit_failure) {
        return worst; // the file could not be read back: nothing more to learn from it
    }
    take(check_given_md5(md5, resolver_check.actual, path, &said), said, "md5-mismatch",
         ", but its MD5 differs from --md5");
    take(check_sha256(sha256, path, &said), said, "sha256-mismatch",
         ", but its SHA-256 differs from --sha256");
    return worst;
}

std::vector<ExpectedDigest> given_digests(const std::string& md5, const std::string& sha256) {
    std::vector<ExpectedDigest> out;
    if (!md5.empty()) {
        out.push_back({DigestKind::md5, md5});
    }
    if (!sha256.empty()) {
        out.push_back({DigestKind::sha256, sha256});
    }
    return out;
}

} // namespace quillmoor::cli
