/*
 * Signs and checks download addresses of the form "/d/CODE?expires=E&sig=S". The signature is the
 * hex HMAC-SHA-256, under the key, of the code and the expiry joined by a space; path_for builds
 * such an address, and check() takes one apart, recomputes its signature and only then looks at
 * the expiry. An expiry of 0 means none, which check() accepts only when the signer does not
 * require expiries.
 */
#include "share/signed_address.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <cstdio>

namespace quillmoor::share {

AddressSigner::AddressSigner(std::string key, bool need_expiry)
    : key_(std::move(key)), need_expiry_(need_expiry) {}

std::string AddressSigner::signature(std::string_view code, std::int64_t expires) const {
    // E.g. code abc with expires 1003600 is signed as "abc 1003600".
    const std::string message = std::string(code) + " " + std::to_string(expires);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key_.data(), int(key_.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length) == nullptr) {
        // A failed HMAC gives an empty signature, which check() treats as forged.
        return {};
    }
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        // Each digest byte becomes two lower-case hex digits, so SHA-256 gives 64 characters.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string AddressSigner::path_for(std::string_view code, std::int64_t expires) const {
    return "/d/" + std::string(code) + "?expires=" + std::to_string(expires) +
           "&sig=" + signature(code, expires);
}

AddressSigner::Check AddressSigner::check(std::string_view target, std::int64_t now,
                                          std::string& code, std::int64_t* expires_out) const {
    constexpr std::string_view files = "/d/";
    const std::size_t query = target.find('?');
    // Anything not under "/d/", or without a query, is refused.
    if (target.substr(0, files.size()) != files || query == std::string_view::npos) {
        return Check::forged;
    }
    const std::string_view named = target.substr(files.size(), query - files.size());
    std::string_view rest = target.substr(query + 1);
    constexpr std::string_view expires_field = "expires=";
    constexpr std::string_view sig_field = "&sig=";
    if (rest.substr(0, expires_field.size()) != expires_field) {
        return Check::forged;
    }
    rest.remove_prefix(expires_field.size());
    const std::size_t sig_at = rest.find(sig_field);
    if (sig_at == std::string_view::npos) {
        return Check::forged;
    }
    const std::string_view expires_text = rest.substr(0, sig_at);
    const std::string_view given = rest.substr(sig_at + sig_field.size());
    std::int64_t expires = 0;
    const auto parsed =
        std::from_chars(expires_text.data(), expires_text.data() + expires_text.size(), expires);
    // The expiry must be plain decimal: from_chars must use every character and printing the value
    // back must give the same text, so "05", an empty field and negative values are all refused.
    if (expires_text.empty() || parsed.ec != std::errc() ||
        parsed.ptr != expires_text.data() + expires_text.size() || expires < 0 ||
        std::to_string(expires) != expires_text) {
        return Check::forged;
    }
    const std::string expected = signature(named, expires);
    // The length is checked first so CRYPTO_memcmp stays inside given; the comparison takes the
    // same time wherever the signatures differ.
    if (expected.empty() || given.size() != expected.size() ||
        CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
        return Check::forged;
    }
    // The signature is verified first, so expired is reported only for an address this key signed.
    // E.g. expires 1003600 at now 1003600 is already expired.
    if ((expires != 0 && now >= expires) || (expires == 0 && need_expiry_)) {
        return Check::expired;
    }
    // code and expires_out are written only for a valid address.
    code = std::string(named);
    if (expires_out != nullptr) {
        *expires_out = expires;
    }
    return Check::valid;
}

} // namespace quillmoor::share
