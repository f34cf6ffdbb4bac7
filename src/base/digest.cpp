/*
 * Computes MD5 or SHA-256 digests through an OpenSSL EVP context that Digest owns and frees
 * through its Free deleter. A Digest is made for one kind, fed bytes by update in any number of
 * pieces, and read by hex, which finalises a copy so feeding can go on afterwards. Any library
 * failure empties the context; from then on update does nothing and hex gives an empty string.
 * digest_of_file streams a file through a Digest in 64 KiB pieces, and is_digest_hex checks a
 * text's length against the kind's digest size.
 */
#include "base/digest.h"

#include <array>
#include <cctype>
#include <fstream>

#include <openssl/evp.h>

namespace quillmoor {

namespace {

// Any kind other than md5 gives SHA-256.
const EVP_MD* algorithm(DigestKind kind) {
    return kind == DigestKind::md5 ? EVP_md5() : EVP_sha256();
}

} // namespace

void Digest::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Digest::Digest(DigestKind kind) : ctx_(EVP_MD_CTX_new()) {
    // A context that cannot be made or set up leaves ctx_ empty; hex() then gives "".
    if (ctx_ && EVP_DigestInit_ex(ctx_.get(), algorithm(kind), nullptr) != 1) {
        ctx_.reset();
    }
}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::update(const void* data, std::size_t size) {
    // A failed update drops the context for good, so hex() later gives "" rather than a digest of
    // only part of the input; empty pieces skip the library call.
    if (ctx_ && size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
        ctx_.reset();
    }
}

std::string Digest::hex() const {
    if (!ctx_) {
        return {};
    }
    // Finalising a context ends it, so the digest is taken from a copy and ctx_ stays open for
    // further update calls.
    std::unique_ptr<evp_md_ctx_st, Free> copy(EVP_MD_CTX_new());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest.data(), &size) != 1) {
        return {};
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // Each byte becomes two digits, high nibble first: 0xA7 gives 'a' then '7', so MD5's 16
        // bytes make 32 characters.
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::optional<std::string> digest_of_file(const std::string& path, DigestKind kind) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Digest digest(kind);
    std::array<char, 1 << 16> piece;
    // The short last read fails but still sets gcount, so it is hashed too; a 70000-byte file
    // gives pieces of 65536 and 4464 bytes, then a read with gcount 0 ends the loop.
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
        digest.update(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets eof and fail, which are expected; only bad marks a real read error.
    if (in.bad()) {
        return std::nullopt;
    }
    auto hex = digest.hex();
    if (hex.empty()) {
        return std::nullopt;
    }
    return hex;
}

bool is_digest_hex(std::string_view text, DigestKind kind) {
    // EVP_MD_get_size gives 16 for MD5 and 32 for SHA-256, so the text must be 32 or 64 characters
    // long.
    if (text.size() != static_cast<std::size_t>(2 * EVP_MD_get_size(algorithm(kind)))) {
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
