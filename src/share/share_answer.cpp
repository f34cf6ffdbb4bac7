#include "share/share_answer.h"

#include "share/share_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <optional>
#include <utility>

namespace quillmoor::share {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char32_t), "glibc's WCHAR_T is its UCS-4 form");

// An iconv descriptor from UTF-8 to UCS-4, closed with the object.
class Utf8Decoder {
public:
    Utf8Decoder() : cd_(iconv_open("WCHAR_T", "UTF-8")) {}
    ~Utf8Decoder() {
        if (valid()) {
            iconv_close(cd_);
        }
    }
    Utf8Decoder(const Utf8Decoder&) = delete;
    Utf8Decoder& operator=(const Utf8Decoder&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The code points of in; a byte that starts no whole character gives U+FFFD and decoding
    // goes on at the next byte.
    std::u32string decode(std::string_view in) {
        std::u32string out(in.size(), U'\0');
        if (!valid()) {
            return std::u32string(in.size(), U'\uFFFD');
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        std::size_t used = 0;
        while (src_left > 0) {
            char* dst = reinterpret_cast<char*>(out.data() + used);
            std::size_t dst_left = (out.size() - used) * sizeof(char32_t);
            const std::size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
            used = out.size() - dst_left / sizeof(char32_t);
            if (r != static_cast<std::size_t>(-1)) {
                break;
            }
            // EILSEQ or EINVAL (cut off at the end): one replacement for the byte at src.
            out[used++] = U'\uFFFD';
            ++src;
            --src_left;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

    // The character that in begins with and how many bytes it takes; nullopt when in does not
    // begin with a whole UTF-8 character.
    std::optional<std::pair<char32_t, std::size_t>> first(std::string_view in) {
        if (!valid() || in.empty()) {
            return std::nullopt;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char32_t cp = 0;
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = std::min<std::size_t>(in.size(), 4);
        char* dst = reinterpret_cast<char*>(&cp);
        std::size_t dst_left = sizeof cp;
        iconv(cd_, &src, &src_left, &dst, &dst_left);
        if (dst_left != 0) {
            return std::nullopt; // nothing converted: an invalid or cut-off sequence
        }
        return std::make_pair(cp, std::size_t(src - in.data()));
    }

private:
    iconv_t cd_;
};

void append_unit(std::string& out, unsigned unit) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", unit & 0xFFFF);
    out += escape;
}

} // namespace

std::string json_name(std::string_view utf8_name) {
    thread_local Utf8Decoder decoder;
    std::string out;
    for (const char32_t cp : decoder.decode(utf8_name)) {
        const bool plain = cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\' && cp != '%';
        if (plain) {
            out += char(cp);
        } else if (cp < 0x10000) {
            append_unit(out, unsigned(cp));
        } else {
            const char32_t v = cp - 0x10000;
            append_unit(out, unsigned(0xD800 + (v >> 10)));
            append_unit(out, unsigned(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

std::string printable_name(std::string_view utf8_name) {
    thread_local Utf8Decoder decoder;
    std::string out;
    const auto escape = [&out](unsigned char b) {
        char text[5];
        std::snprintf(text, sizeof text, "\\x%02x", b);
        out += text;
    };
    // Characters that reorder or hide what follows them on the line: the bidirectional
    // embeddings, overrides, isolates and marks, and the line and paragraph separators.
    const auto reorders = [](char32_t cp) {
        return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
               (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
    };
    std::size_t i = 0;
    while (i < utf8_name.size()) {
        const auto b = static_cast<unsigned char>(utf8_name[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F || b == '\\') {
                escape(b);
            } else {
                out += char(b);
            }
            ++i;
            continue;
        }
        const auto character = decoder.first(utf8_name.substr(i));
        if (!character) {
            escape(b); // not part of a UTF-8 character
            ++i;
            continue;
        }
        const auto [cp, size] = *character;
        if ((cp >= 0x80 && cp <= 0x9F) || reorders(cp)) {
            // the C1 controls (CSI among them) and the reordering characters
            for (std::size_t k = 0; k < size; ++k) {
                escape(static_cast<unsigned char>(utf8_name[i + k]));
            }
        } else {
            out.append(utf8_name.substr(i, size));
        }
        i += size;
    }
    return out;
}

std::string share_answer(const ShareEntry& entry, std::string_view download_address) {
    std::string out = "{\"name\": \"" + json_name(entry.name) + "\", ";
    out += "\"size\": \"" + std::to_string(entry.size) + "\", ";
    out += "\"download\": \"" + std::string(download_address) + "\", ";
    out += "\"md5\": \"" + entry.md5 + "\", ";
    out += "\"share\": \"" + std::string(share_link_prefix) + entry.code + "\"}";
    return out;
}

} // namespace quillmoor::share
