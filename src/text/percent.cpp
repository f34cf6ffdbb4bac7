/*
 * Decodes %XX escapes byte by byte, using hex_digit_value to check both digits.
 */
#include "text/percent.h"

namespace quillmoor {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The size check makes sure both digits exist. A "%" with a bad digit is copied and the
        // scan goes on at the next byte, so "%4g" stays "%4g".
        const bool escape = s[i] == '%' && i + 2 < s.size();
        const int high = escape ? hex_digit_value(s[i + 1]) : -1;
        const int low = escape ? hex_digit_value(s[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace quillmoor
