#include "share/share_answer.h"

#include "share/share_link.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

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
    std::string out;
    const auto escape = [&out](unsigned char b) {
        char text[5];
        std::snprintf(text, sizeof text, "\\x%02x", b);
        out += text;
    };
    for (std::size_t i = 0; i < utf8_name.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8_name[i]);
        const auto next =
            i + 1 < utf8_name.size() ? static_cast<unsigned char>(utf8_name[i + 1]) : 0;
        if (b < 0x20 || b == 0x7F || b == '\\') {
            escape(b);
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080..U+009F, the C1 controls (CSI among them)
            escape(b);
            escape(next);
            ++i;
        } else {
            out += char(b);
        }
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
