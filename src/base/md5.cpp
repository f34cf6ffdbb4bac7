/*
 * Computes MD5 through an OpenSSL EVP context owned by Md5 and released by its Free deleter. Bytes
 * are fed by update in any number of pieces, and hex finalises a copy of the context, so feeding
 * may continue after it. A failure of the library empties the context, after which update is
 * ignored and hex gives "". md5_of_file reads a file through an Md5 in 64 KiB pieces, and
 * is_md5_hex checks for 32 hexadecimal digits.
 */
#include "base/md5.h"

#include <array>
#include <cctype>
#include <fstream>

#include <openssl/evp.h>

namespace quillmoor {

void Md5::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    // A context that cannot be made or set up leaves ctx_ empty; hex() then gives "".
    if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) {
        ctx_.reset();
    }
}
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

void Md5::update(const void* data, std::size_t size) {
    // The first failed update drops the context, so the result is "" instead of the digest of only
    // part of the input.
    if (ctx_ && size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
        ctx_.reset();
    }
}

std::string Md5::hex() const {
    if (!ctx_) {
        return {};
    }
    std::unique_ptr<evp_md_ctx_st, Free> copy(EVP_MD_CTX_new());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // Copying before EVP_DigestFinal_ex keeps ctx_ usable, since finalising a context ends it.
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest.data(), &size) != 1) {
        return {};
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::optional<std::string> md5_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Md5 md5;
    std::array<char, 1 << 16> piece;
    // The loop also runs after a short last read, which fails but leaves its count in gcount; an
    // empty file never enters it and gets the MD5 of no bytes.
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
        md5.update(piece.data(), std::size_t(in.gcount()));
    }
    if (in.bad()) {
        return std::nullopt;
    }
    auto hex = md5.hex();
    if (hex.empty()) {
        return std::nullopt;
    }
    return hex;
}

bool is_md5_hex(std::string_view text) {
    // 32 is twice MD5's 16 bytes; isxdigit accepts both letter cases, although hex() only produces
    // lower case.
    if (text.size() != 32) {
        return false;
    }
    for (unsigned char c : text) {
        if (!std::isxdigit(c)) {
            return false;
        }
    }
    return true;
}

} // namespace quillmoor
