// Code page 936 and GB18030 text from outside (a resolver's answer, a server's name, a file
// name) turned into Unicode and back. The input is read both as code page 936 bytes and as
// UTF-8 (and, in pairs of bytes, as UTF-16).
#include "text/codepage.h"
#include "fuzz_check.h"

#include <cstring>
#include <optional>
#include <string>

using namespace quillmoor;

namespace {

// The code points of valid UTF-8; nullopt when s is not valid UTF-8.
std::optional<std::u32string> utf8_code_points(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t n = lead < 0x80   ? 1
                              : lead < 0xC2 ? 0
                              : lead < 0xE0 ? 2
                              : lead < 0xF0 ? 3
                              : lead < 0xF5 ? 4
                                            : 0;
        if (n == 0 || i + n > s.size()) {
            return std::nullopt;
        }
        char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = (c << 6) | (b & 0x3F);
        }
        if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        }
        out += c;
        i += n;
    }
    return out;
}

std::u16string utf16_of(const std::u32string& points) {
    std::u16string out;
    for (const char32_t c : points) {
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

bool lone_surrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            ++i;
        } else if (s[i] >= 0xD800 && s[i] <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::bytes_of(data, size);

    // Any bytes read as code page 936 give valid Unicode, the same in UTF-8 and UTF-16, and
    // written back losslessly they read the same again.
    const std::string utf8 = cp936_to_utf8(bytes);
    const auto points = utf8_code_points(utf8);
    FUZZ_CHECK(points.has_value());
    const std::u16string utf16 = cp936_to_utf16(bytes);
    FUZZ_CHECK(utf16 == utf16_of(*points));
    FUZZ_CHECK(cp936_to_utf8(utf8_to_gb18030(utf8)) == utf8);
    FUZZ_CHECK(cp936_to_utf16(utf16_to_gb18030(utf16)) == utf16);
    FUZZ_CHECK(utf8_to_gb18030(utf8) == utf16_to_gb18030(utf16));

    // Valid UTF-8 goes to GB18030 and back unchanged; to code page 936 it loses only what code
    // page 936 lacks, each such character becoming "?".
    if (const auto input = utf8_code_points(bytes)) {
        FUZZ_CHECK(cp936_to_utf8(utf8_to_gb18030(bytes)) == bytes);
        const std::string narrow = utf8_to_cp936(bytes);
        FUZZ_CHECK(narrow == utf16_to_cp936(utf16_of(*input)));
        const auto back = utf8_code_points(cp936_to_utf8(narrow));
        FUZZ_CHECK(back && back->size() == input->size());
        for (std::size_t i = 0; i < input->size(); ++i) {
            FUZZ_CHECK((*back)[i] == (*input)[i] || (*back)[i] == U'?');
        }
    } else {
        // Not valid UTF-8: what is not becomes "?", never nothing.
        FUZZ_CHECK(!utf8_to_cp936(bytes).empty());
    }

    // The bytes as UTF-16 units: without a lone surrogate they come back unchanged.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    const std::string wide = utf16_to_gb18030(units);
    if (!lone_surrogate(units)) {
        FUZZ_CHECK(cp936_to_utf16(wide) == units);
    }
    return 0;
}
