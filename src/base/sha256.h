// SHA-256 of a whole file: the digest release pages give (see digest.h).
#pragma once

#include "base/digest.h"

namespace quillmoor {

// Lower-case hexadecimal SHA-256 of the file at path; empty when it cannot be read (or the
// library cannot hash).
inline std::optional<std::string> sha256_of_file(const std::string& path) {
    return digest_of_file(path, DigestKind::sha256);
}

// True when text is 64 hexadecimal digits (either letter case).
inline bool is_sha256_hex(std::string_view text) {
    return is_digest_hex(text, DigestKind::sha256);
}

} // namespace quillmoor
