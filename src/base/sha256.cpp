/*
 * Hashes a whole file with SHA-256 through a local OpenSSL EVP context, which the unique_ptr frees
 * on every return. The file is read in 64 KiB pieces and the digest is given as lower-case
 * hexadecimal; a failure to open, set up, hash or read yields nullopt.
 */
#include "base/sha256.h"

#include <array>
#include <cctype>
#include <fstream>
#include <memory>

#include <openssl/evp.h>

namespace quillmoor {

std::optional<std::string> sha256_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
    if (!in || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::array<char, 1 << 16> piece;
    // A short last piece makes read fail but still leaves its length in gcount, so it is hashed
    // before the loop ends.
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
        if (EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(in.gcount())) != 1) {
            return std::nullopt;
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // eof and fail are expected at the end of the file; only bad signals a read error, and it is
    // checked before finalising.
    if (in.bad() || EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) {
        return std::nullopt;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

bool is_sha256_hex(std::string_view text) {
    // 64 digits: two for each byte of SHA-256's 32-byte digest.
    if (text.size() != 64) {
        return false;
    }
    for (const unsigned char c : text) {
        if (!std::isxdigit(c)) {
            return false;
        }
    }
    return true;
}

} // namespace quillmoor
