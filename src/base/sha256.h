// SHA-256 of a whole file, computed by OpenSSL's libcrypto: the digest release pages give.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// Lower-case hexadecimal SHA-256 of the file at path; empty when it cannot be read (or the
// library cannot hash).
std::optional<std::string> sha256_of_file(const std::string& path);

// True when text is 64 hexadecimal digits (either letter case).
bool is_sha256_hex(std::string_view text);

} // namespace quillmoor
