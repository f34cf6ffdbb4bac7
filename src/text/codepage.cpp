#include "text/codepage.h"

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <optional>
#include <string>
#include <utility>

namespace quillmoor {

namespace {

constexpr const char* native_utf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// What stands in the output for a unit of the input that cannot be converted.
struct BadUnit {
    std::size_t length; // input bytes it takes
    std::string replacement;
};

// One iconv descriptor, opened once per thread and direction and reset before every use.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of in. At a unit that cannot be converted, on_bad(point, bytes left,
    // cut_off) tells how many input bytes make it up and what stands for it in the output;
    // cut_off is true for an unfinished unit at the very end.
    template <typename OnBad> std::string run(const char* in, std::size_t in_left, OnBad on_bad) {
        std::string out;
        if (!valid() || in_left == 0) {
            return out;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out.resize(in_left * 2 + 16);
        std::size_t used = 0;
        char* src = const_cast<char*>(in);
        while (in_left > 0) {
            char* dst = out.data() + used;
            std::size_t out_left = out.size() - used;
            std::size_t r = iconv(cd_, &src, &in_left, &dst, &out_left);
            used = out.size() - out_left;
            if (r != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ: a unit that cannot be converted; EINVAL: a cut-off one at the end.
            const BadUnit bad = on_bad(src, in_left, errno == EINVAL);
            const std::size_t skip = bad.length == 0 || bad.length > in_left ? 1 : bad.length;
            src += skip;
            in_left -= skip;
            if (out.size() - used < bad.replacement.size()) {
                out.resize(out.size() * 2 + bad.replacement.size());
            }
            out.replace(used, bad.replacement.size(), bad.replacement);
            used += bad.replacement.size();
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

    // The whole of in converted, or nothing when any of it cannot be.
    std::optional<std::string> whole(std::string_view in) {
        bool ok = true;
        std::string out = run(in.data(), in.size(), [&ok](const char*, std::size_t left, bool) {
            ok = false;
            return BadUnit{left, {}};
        });
        return ok ? std::optional<std::string>(std::move(out)) : std::nullopt;
    }

private:
    iconv_t cd_;
};

// A code point that no code page holds: it stands for input that is not valid Unicode, so that
// the conversion to code page 936 writes "?" for it.
constexpr char32_t invalid_code_point = 0xFFFFFFFF;

// glibc converts from its own UCS-4 form in one step, so a character that code page 936 cannot
// hold costs as little as any other. From UTF-8 or UTF-16 directly, every such character makes
// iconv convert the input again from the start. So both are decoded here first.
std::u32string decode_utf8(std::string_view in) {
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto lead = static_cast<unsigned char>(in[i]);
        std::size_t n = lead < 0x80   ? 1
                        : lead < 0xC2 ? 0
                        : lead < 0xE0 ? 2
                        : lead < 0xF0 ? 3
                        : lead < 0xF5 ? 4
                                      : 0;
        char32_t cp = n == 1   ? lead
                      : n == 2 ? (lead & 0x1F)
                      : n == 3 ? (lead & 0x0F)
                               : (lead & 0x07);
        bool ok = n != 0 && i + n <= in.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            auto c = static_cast<unsigned char>(in[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
        ok = ok && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
             !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.push_back(cp);
            i += n;
        } else {
            // One "?" for the lead byte and the continuation bytes that follow it.
            out.push_back(invalid_code_point);
            std::size_t k = 1;
            while (k < n && i + k < in.size() &&
                   (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80) {
                ++k;
            }
            i += k;
        }
    }
    return out;
}

std::u32string decode_utf16(std::u16string_view in) {
    std::u32string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back(invalid_code_point);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Bytes of code page 936 that do not form a character: a lead byte with a byte of the trail
// range is dropped as one unit, anything else one byte at a time.
std::size_t cp936_bad_length(const char* p, std::size_t left) {
    auto lead = static_cast<unsigned char>(*p);
    if (lead >= 0x81 && lead <= 0xFE && left >= 2) {
        auto trail = static_cast<unsigned char>(p[1]);
        if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
            return 2;
        }
    }
    return 1;
}

enum class Unicode { utf8, utf16 };

// GB18030's four-byte form: a lead byte, a digit, a lead byte, a digit.
bool is_four_byte_form(const char* p, std::size_t left) {
    auto in = [p](std::size_t i, unsigned char lo, unsigned char hi) {
        const auto b = static_cast<unsigned char>(p[i]);
        return b >= lo && b <= hi;
    };
    return left >= 4 && in(0, 0x81, 0xFE) && in(1, 0x30, 0x39) && in(2, 0x81, 0xFE) &&
           in(3, 0x30, 0x39);
}

// 24 characters of the user-defined area that code page 936 lacks and that GB18030 (in its
// current edition, as iconv has it) no longer holds, having given their codes to standard
// characters. Each is carried in a four-byte form that the encoder never writes for anything
// else: the form the earlier edition gave to the character that took its code (for the last
// six, a second form of that character, which the decoder would otherwise also accept).
struct PrivateForm {
    char32_t code_point;
    std::string_view bytes;
};
constexpr PrivateForm private_forms[] = {
    {0xE78D, "\x84\x31\x82\x36"}, {0xE78E, "\x84\x31\x82\x37"}, {0xE78F, "\x84\x31\x82\x38"},
    {0xE790, "\x84\x31\x82\x39"}, {0xE791, "\x84\x31\x83\x30"}, {0xE792, "\x84\x31\x83\x31"},
    {0xE793, "\x84\x31\x83\x32"}, {0xE794, "\x84\x31\x83\x33"}, {0xE795, "\x84\x31\x83\x34"},
    {0xE796, "\x84\x31\x83\x35"}, {0xE81E, "\x82\x35\x90\x37"}, {0xE826, "\x82\x35\x90\x38"},
    {0xE82B, "\x82\x35\x90\x39"}, {0xE82C, "\x82\x35\x91\x30"}, {0xE832, "\x82\x35\x91\x31"},
    {0xE843, "\x82\x35\x91\x32"}, {0xE854, "\x82\x35\x91\x33"}, {0xE864, "\x82\x35\x91\x34"},
    {0xE816, "\x95\x32\x90\x31"}, {0xE817, "\x95\x32\x90\x33"}, {0xE818, "\x95\x32\x97\x30"},
    {0xE831, "\x95\x36\xB9\x37"}, {0xE83B, "\x96\x30\xBA\x35"}, {0xE855, "\x96\x35\xB6\x30"},
};

std::string code_unit_bytes(char32_t c, Unicode to) {
    if (to == Unicode::utf16) {
        const auto unit = static_cast<char16_t>(c);
        return std::string(reinterpret_cast<const char*>(&unit), sizeof unit);
    }
    // Three UTF-8 bytes: every private form stands for a character of U+0800..U+FFFF.
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD"; // U+FFFD

static_assert(sizeof(wchar_t) == sizeof(char32_t), "glibc's WCHAR_T is its UCS-4 form");

Converter& from_cp936(Unicode to) {
    thread_local Converter to_utf8("UTF-8", "CP936");
    thread_local Converter to_utf16(native_utf16, "CP936");
    return to == Unicode::utf8 ? to_utf8 : to_utf16;
}

Converter& from_gb18030(Unicode to) {
    thread_local Converter to_utf8("UTF-8", "GB18030");
    thread_local Converter to_utf16(native_utf16, "GB18030");
    return to == Unicode::utf8 ? to_utf8 : to_utf16;
}

// Code page 936 first; a unit it does not hold is read as GB18030, which holds every
// character (code page 936's own units mean the same in both, except its single byte 0x80,
// the euro sign, which GB18030 lacks). What neither reads becomes U+FFFD.
std::string decode_text(std::string_view text, Unicode to, std::string_view fffd) {
    return from_cp936(to).run(
        text.data(), text.size(), [to, fffd](const char* p, std::size_t left, bool cut_off) {
            if (cut_off) {
                return BadUnit{left, std::string(fffd)};
            }
            const bool four = is_four_byte_form(p, left);
            const std::size_t length = four ? 4 : cp936_bad_length(p, left);
            for (const PrivateForm& form : private_forms) {
                if (four && form.bytes == std::string_view(p, 4)) {
                    return BadUnit{4, code_unit_bytes(form.code_point, to)};
                }
            }
            if (auto unit = from_gb18030(to).whole(std::string_view(p, length))) {
                return BadUnit{length, std::move(*unit)};
            }
            return BadUnit{length, std::string(fffd)};
        });
}

Converter& to_cp936() {
    thread_local Converter c("CP936", "WCHAR_T");
    return c;
}

Converter& to_gb18030() {
    thread_local Converter c("GB18030", "WCHAR_T");
    return c;
}

// One character that code page 936 cannot hold.
std::string unheld_character(char32_t c, bool lossless) {
    if (lossless) {
        for (const PrivateForm& form : private_forms) {
            if (form.code_point == c) {
                return std::string(form.bytes);
            }
        }
        if (auto unit =
                to_gb18030().whole(std::string_view(reinterpret_cast<const char*>(&c), sizeof c))) {
            return std::move(*unit);
        }
    }
    return "?";
}

std::string encode_run(std::u32string_view ucs4, bool lossless) {
    return to_cp936().run(reinterpret_cast<const char*>(ucs4.data()),
                          ucs4.size() * sizeof(char32_t),
                          [lossless](const char* p, std::size_t, bool) {
                              char32_t c = 0;
                              std::memcpy(&c, p, sizeof c);
                              return BadUnit{sizeof c, unheld_character(c, lossless)};
                          });
}

// iconv drops the tag characters U+E0000..U+E007F without a word where the target lacks
// them, so they are taken out before it sees them.
bool is_tag_character(char32_t c) {
    return c >= 0xE0000 && c <= 0xE007F;
}

// Code page 936's bytes for every character it holds. Any other character becomes "?", or,
// when lossless, its GB18030 bytes (or its private form above); those never read as a unit of
// code page 936, so every text comes back as it was. Input that is not valid Unicode becomes
// "?" either way.
std::string encode_text(std::u32string_view ucs4, bool lossless) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= ucs4.size(); ++i) {
        if (i == ucs4.size() || is_tag_character(ucs4[i])) {
            out += encode_run(ucs4.substr(start, i - start), lossless);
            if (i < ucs4.size()) {
                out += unheld_character(ucs4[i], lossless);
            }
            start = i + 1;
        }
    }
    return out;
}

} // namespace

std::string utf8_to_cp936(std::string_view utf8) {
    return encode_text(decode_utf8(utf8), false);
}

std::string utf16_to_cp936(std::u16string_view utf16) {
    return encode_text(decode_utf16(utf16), false);
}

std::string utf8_to_gb18030(std::string_view utf8) {
    return encode_text(decode_utf8(utf8), true);
}

std::string utf16_to_gb18030(std::u16string_view utf16) {
    return encode_text(decode_utf16(utf16), true);
}

std::string cp936_to_utf8(std::string_view cp936) {
    return decode_text(cp936, Unicode::utf8, replacement_utf8);
}

std::u16string cp936_to_utf16(std::string_view cp936) {
    static constexpr char16_t fffd = u'\uFFFD';
    const std::string bytes = decode_text(
        cp936, Unicode::utf16, std::string_view(reinterpret_cast<const char*>(&fffd), 2));
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

} // namespace quillmoor
