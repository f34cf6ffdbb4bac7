/*
 * Measures UTF-8 text in terminal columns and cuts it to a width: decode_at reads one character,
 * columns_of rates it 0, 1 or 2 from fixed code point ranges, and both public functions walk the
 * text with these two.
 */
#include "cli/display_width.h"

#include <cstdint>

namespace quillmoor::cli {

namespace {

// Decodes the character at utf8[i]; sets length to its byte count (1 for a broken sequence,
// which counts as one column as a terminal shows it as a replacement mark).
char32_t decode_at(std::string_view utf8, std::size_t i, std::size_t& length) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t need = 0;
    char32_t c = 0;
    if (b < 0x80) {
        length = 1;
        return b;
    }
    // The lead byte gives the count of continuation bytes and its payload bits: C3 A9 gives need
    // 1, c = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    if ((b & 0xE0) == 0xC0) {
        need = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        need = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        need = 3;
        c = b & 0x07;
    } else {
        length = 1;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text yields U+FFFD over one byte, so its remaining
    // bytes are each read again and each costs one column.
    if (i + need >= utf8.size()) {
        length = 1;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        const auto t = static_cast<unsigned char>(utf8[i + k]);
        if ((t & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (t & 0x3F);
    }
    length = need + 1;
    return c;
}

int columns_of(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        return 0;
    }
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0xFE00 && c <= 0xFE0F)) {
        return 0; // combining marks, zero-width spaces, variation selectors
    }
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

} // namespace

std::size_t display_width(std::string_view utf8) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        width += static_cast<std::size_t>(columns_of(decode_at(utf8, i, length)));
        i += length;
    }
    return width;
}

std::string fit_columns(std::string_view utf8, std::size_t columns) {
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t length = 1;
        const auto w = static_cast<std::size_t>(columns_of(decode_at(utf8, i, length)));
        // Stops at the first character that would pass columns: "ab" and two wide characters at 5
        // columns keeps "ab" and the first wide one (4 columns); zero-width characters right after
        // the cut still fit.
        if (width + w > columns) {
            break;
        }
        width += w;
        i += length;
    }
    return std::string(utf8.substr(0, i));
}

} // namespace quillmoor::cli
