// MD5 of a byte stream fed piece by piece, computed by OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillmoor {

class Md5 {
public:
    Md5();
    Md5(Md5&&) noexcept;
    Md5& operator=(Md5&&) noexcept;
    ~Md5();

    void update(const void* data, std::size_t size);
    void update(std::string_view s) { update(s.data(), s.size()); }
    // Lower-case hexadecimal digest of everything fed so far; the hash goes on accepting
    // more bytes afterwards (the digest is taken from a copy of the state).
    std::string hex() const;

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// Lower-case hexadecimal MD5 of a whole file; empty when it cannot be read.
std::optional<std::string> md5_of_file(const std::string& path);

// True when `text` is 32 hexadecimal digits (either letter case).
bool is_md5_hex(std::string_view text);

} // namespace quillmoor
