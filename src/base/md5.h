// MD5 of a byte stream fed piece by piece, or of a whole file (see digest.h).
#pragma once

#include "base/digest.h"

namespace quillmoor {

class Md5 : public Digest {
public:
    Md5() : Digest(DigestKind::md5) {}
};

// Lower-case hexadecimal MD5 of a whole file; empty when it cannot be read.
inline std::optional<std::string> md5_of_file(const std::string& path) {
    return digest_of_file(path, DigestKind::md5);
}

// True when `text` is 32 hexadecimal digits (either letter case).
inline bool is_md5_hex(std::string_view text) {
    return is_digest_hex(text, DigestKind::md5);
}

} // namespace quillmoor
