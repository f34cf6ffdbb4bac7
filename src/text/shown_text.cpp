/*
 * Decodes UTF-8 one unit at a time with utf8_unit_at and lets unsafe_to_show decide what happens
 * to each unit: shown_text escapes it, with_unsafe_replaced swaps it for one byte, or it is
 * copied. A byte that begins no whole character is a unit of length one, so every walk moves
 * forward.
 */
#include "text/shown_text.h"

#include "text/codepage.h"

#include <cstdio>

namespace quillmoor {

Utf8Unit utf8_unit_at(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    // The unit starts as the invalid one-byte unit holding the byte's value, which each failing
    // check below returns as it is.
    Utf8Unit unit{1, b, false};
    if (b < 0x80) {
        unit.valid = true;
        return unit;
    }
    std::size_t length = 0;
    char32_t code = 0;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, and 0xF5 and above only values
    // beyond U+10FFFF, so these bytes fall to the invalid case.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07;
    } else {
        return unit;
    }
    if (at + length > s.size()) {
        return unit;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[at + k]);
        if ((c & 0xC0) != 0x80) {
            return unit;
        }
        code = (code << 6) | (c & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, which is below 0x800, so it is overlong and invalid.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) {
        return unit;
    }
    return {length, code, true};
}

bool unsafe_to_show(const Utf8Unit& unit) {
    if (!unit.valid) {
        return true;
    }
    const char32_t c = unit.code;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C ||
           c == 0x2028 || c == 0x2029;
}

std::string shown_text(std::string_view utf8, std::size_t limit) {
    std::string shown;
    shown.reserve(utf8.size() < limit ? utf8.size() : limit);
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Unit unit = utf8_unit_at(utf8, i);
        // limit counts input bytes, not output bytes. Escapes can make the result longer than
        // limit, and a unit that crosses limit is left out whole.
        if (i + unit.length > limit) {
            break;
        }
        if (!unsafe_to_show(unit)) {
            shown.append(utf8, i, unit.length);
        } else {
            char escape[16];
            // A byte (a C0 control, DEL, or one that is no character) as \xHH, a character as
            // \uHHHH.
            const bool byte = !unit.valid || unit.code < 0x80;
            std::snprintf(escape, sizeof escape, byte ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(unit.code));
            shown += escape;
        }
        i += unit.length;
    }
    return shown;
}

std::string shown_cp936_text(std::string_view cp936, std::size_t limit) {
    // The cut is made on the code page 936 bytes, so a double-byte unit split there decodes as
    // U+FFFD.
    return shown_text(cp936_to_utf8(cp936.substr(0, limit)));
}

std::string with_unsafe_replaced(std::string_view utf8, char replacement) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Unit unit = utf8_unit_at(utf8, i);
        if (unsafe_to_show(unit)) {
            out += replacement;
        } else {
            out.append(utf8, i, unit.length);
        }
        i += unit.length;
    }
    return out;
}

} // namespace quillmoor
