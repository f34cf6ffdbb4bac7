/*
 * Adds the resolver's MD5 to the expected digests only when it is valid hexadecimal; otherwise
 * they pass through unchanged.
 */
#include "download/common/transfer_request.h"

namespace quillmoor {

std::vector<ExpectedDigest> with_resolver_md5(std::vector<ExpectedDigest> digests,
                                              const Text& md5) {
    if (is_digest_hex(md5, DigestKind::md5)) {
        digests.push_back({DigestKind::md5, md5});
    }
    return digests;
}

} // namespace quillmoor
