// Message digests (MD5, SHA-256) of a byte stream fed piece by piece, or of a whole file,
// computed by OpenSSL's libcrypto and given in lower-case hexadecimal.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillmoor {

enum class DigestKind { md5, sha256 };

class Digest {
public:
    explicit Digest(DigestKind kind);
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    ~Digest();

    void update(const void* data, std::size_t size);
    void update(std::string_view s) { update(s.data(), s.size()); }
    // Lower-case hexadecimal digest of everything fed so far; the hash goes on accepting
    // more bytes afterwards (the digest is taken from a copy of the state). Empty when the
    // library could not hash.
    std::string hex() const;

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// A digest a whole file must have: its kind and hexadecimal digits (either letter case).
struct ExpectedDigest {
    DigestKind kind = DigestKind::md5;
    std::string hex;
};

// Lower-case hexadecimal digest of a whole file; empty when it cannot be read (or the library
// cannot hash).
std::optional<std::string> digest_of_file(const std::string& path, DigestKind kind);

// True when text is as many hexadecimal digits (either letter case) as a digest of kind has.
bool is_digest_hex(std::string_view text, DigestKind kind);

} // namespace quillmoor
