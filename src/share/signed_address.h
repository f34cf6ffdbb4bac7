// Download addresses that carry their expiry and a signature: "/d/CODE?expires=E&sig=S", where
// E is the expiry in seconds since 1970 (0: never) and S the HMAC-SHA256 of "CODE E" under the
// service's key, in hex. Only the service can make them, so a download needs the address a
// resolve handed out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor::share {

class AddressSigner {
public:
    // need_expiry: an address without an expiry (made before addresses were given a
    // lifetime) counts as expired.
    explicit AddressSigner(std::string key, bool need_expiry = false);

    // The path and query of code's address, valid until expires (0: for ever).
    std::string path_for(std::string_view code, std::int64_t expires) const;

    enum class Check { valid, expired, forged };
    // What the path and query of a request (from "/d/" on) is: valid (code filled), expired
    // at now, or not made by this key (so forged, whatever its expiry says).
    // expires, when given, receives the expiry of a valid address.
    Check check(std::string_view target, std::int64_t now, std::string& code,
                std::int64_t* expires = nullptr) const;

private:
    std::string signature(std::string_view code, std::int64_t expires) const;
    std::string key_;
    bool need_expiry_ = false;
};

} // namespace quillmoor::share
