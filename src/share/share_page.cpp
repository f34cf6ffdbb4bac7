/*
 * Builds the browser's HTML pages and the headers they share. page() wraps a body in one fixed
 * document that holds the inline style sheet, and add_page_policy() adds a Content-Security-Policy
 * whose only allowed style is that sheet, matched by its SHA-256. file_page, pass_page,
 * message_page and service_page each build a body from escaped values and pass it to page(), so
 * every page they return carries the same frame and policy headers. attachment_disposition is
 * separate: it turns a UTF-8 name into a Content-Disposition value with an ASCII fallback and a
 * percent-encoded filename*.
 */
#include "share/share_page.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <cstdio>

namespace quillmoor::share {

namespace {

// The pages' one style sheet: a narrow column that fits a phone and stays readable wide.
constexpr std::string_view style =
    "body{margin:0;background:#f4f6f8;color:#222;font:16px/1.5 sans-serif}"
    "main{max-width:34em;margin:2em auto;padding:1.2em;background:#fff;border-radius:8px;"
    "box-shadow:0 1px 4px rgba(0,0,0,.15)}"
    "h1{font-size:1.25em;margin:0 0 .8em;overflow-wrap:anywhere}"
    "dl{margin:0 0 1.2em}dt{color:#666;font-size:.9em}"
    "dd{margin:0 0 .6em;overflow-wrap:anywhere}code{font-size:.85em}"
    "input{font-size:1.1em;padding:.4em;width:8em;max-width:60%}"
    "button,a.button{display:inline-block;font-size:1.1em;padding:.5em 1.4em;border:0;"
    "border-radius:6px;background:#2f7de1;color:#fff;text-decoration:none}"
    "p.error{color:#b3261e}"
    "@media (max-width:40em){main{margin:0;border-radius:0;box-shadow:none;min-height:100vh}}";

// The policy's source for the style sheet: its SHA-256 in base64, so that no other style (nor
// any script, image, frame or outside address) is taken even if markup got into a page.
const std::string& style_source() {
    // Computed once, on first use, and kept for the program's life; the hash must cover exactly
    // the bytes page() puts between <style> and </style>, or the browser refuses the sheet.
    static const std::string source = [] {
        std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
        SHA256(reinterpret_cast<const unsigned char*>(style.data()), style.size(), digest.data());
        // Base64 turns each 3 bytes into 4 characters and pads the last group: the 32 digest bytes
        // need 4*((32+2)/3) = 44 characters, plus one for the NUL that EVP_EncodeBlock writes.
        std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
        // n counts the characters written without the NUL, so the string takes exactly the 44
        // encoded characters.
        const int n = EVP_EncodeBlock(base64.data(), digest.data(), int(digest.size()));
        return "'sha256-" +
               std::string(reinterpret_cast<const char*>(base64.data()), std::size_t(n)) + "'";
    }();
    return source;
}

HttpAnswer page(int status, std::string_view title, const std::string& body) {
    HttpAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    // Every page is built here, so each one carries the policy headers.
    add_page_policy(answer);
    answer.body = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                  "<title>" +
                  html_escaped(title) + "</title><style>" + std::string(style) +
                  "</style></head>\n<body><main>\n" + body + "</main></body></html>\n";
    return answer;
}

// A size as a person reads it, with the exact byte count beside it.
std::string size_text(std::uint64_t size) {
    static constexpr std::array<const char*, 5> units = {"KB", "MB", "GB", "TB", "PB"};
    std::string out = std::to_string(size) + " 字节";
    // Below 1024 only the byte count is shown, e.g. 500 gives "500 字节".
    if (size >= 1024) {
        double value = double(size);
        std::size_t unit = 0;
        value /= 1024;
        // Divides until the value is under 1024 or PB is reached; beyond that the value stays in
        // PB and may be 1024 or more. E.g. 1536 becomes 1.5 after the first division, so the unit
        // stays KB: "1.5 KB（1536 字节）".
        while (value >= 1024 && unit + 1 < units.size()) {
            value /= 1024;
            ++unit;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
        out = std::string(text) + "（" + out + "）";
    }
    return out;
}

} // namespace

std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Works byte by byte; the bytes of a UTF-8 multibyte character pass through unchanged, since
    // none of them is one of the five ASCII characters.
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string attachment_disposition(std::string_view utf8_name) {
    std::string fallback;
    std::string encoded;
    for (const char c : utf8_name) {
        const auto b = static_cast<unsigned char>(c);
        // The quoted name takes only printable ASCII, without quote, backslash or percent; each
        // byte of a UTF-8 character becomes its own underscore, so a three-byte character gives
        // "___".
        fallback += b >= 0x20 && b < 0x7F && c != '"' && c != '\\' && c != '%' ? c : '_';
        // RFC 5987 attr-char: letters, digits and !#$&+-.^_`|~ go as they are.
        const bool attr_char = (b < 0x80 && std::isalnum(b) != 0) ||
                               std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        // The b < 0x80 test keeps isalnum from judging non-ASCII bytes by the locale; every other
        // byte becomes %XX, e.g. a space gives %20 and a byte 0xE4 gives %E4.
        if (attr_char) {
            encoded += c;
        } else {
            char escape[4];
            // Two upper-case hex digits; the buffer holds "%XX" and the NUL.
            std::snprintf(escape, sizeof escape, "%%%02X", unsigned(b));
            encoded += escape;
        }
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

void add_page_policy(HttpAnswer& answer) {
    // default-src 'none' shuts out scripts, images, frames and fetches, the style hash lets the
    // one inline sheet through, and form-action 'self' lets the pass-code form submit only to this
    // service.
    answer.headers.emplace_back("Content-Security-Policy",
                                "default-src 'none'; style-src " + style_source() +
                                    "; form-action 'self'; base-uri 'none'; "
                                    "frame-ancestors 'none'");
    answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
    answer.headers.emplace_back("Referrer-Policy", "no-referrer");
    answer.headers.emplace_back("Cache-Control", "no-store");
}

HttpAnswer file_page(const FilePageFacts& facts) {
    // Escaped once and used both as the heading text and as the download attribute; page() escapes
    // the raw name itself for the title.
    const std::string name = html_escaped(facts.name);
    return page(200, facts.name,
                "<h1>" + name + "</h1>\n<dl><dt>文件尺寸</dt><dd>" + size_text(facts.size) +
                    "</dd>\n<dt>文件 MD5</dt><dd><code>" + html_escaped(facts.md5) +
                    "</code></dd></dl>\n<p><a class=\"button\" id=\"download\" href=\"" +
                    html_escaped(facts.download) + "\" download=\"" + name + "\">下载</a></p>\n");
}

HttpAnswer pass_page(std::string_view code, std::string_view message, int status) {
    std::string body = "<h1>请输入提取码</h1>\n";
    if (!message.empty()) {
        body += "<p class=\"error\" id=\"message\">" + html_escaped(message) + "</p>\n";
    }
    // The form sends pwd by GET to the code's own page, so a submit comes back as "/s/CODE?pwd=…";
    // maxlength matches the 16-character limit of a pass code.
    body += "<form method=\"get\" action=\"/s/" + html_escaped(code) +
            "\"><p><input name=\"pwd\" id=\"pwd\" maxlength=\"16\" autocomplete=\"off\" "
            "autocapitalize=\"off\" spellcheck=\"false\" required> "
            "<button type=\"submit\" id=\"open\">提取文件</button></p></form>\n";
    return page(status, "请输入提取码", body);
}

HttpAnswer message_page(int status, std::string_view title, std::string_view message) {
    return page(status, title,
                "<h1>" + html_escaped(title) + "</h1>\n<p class=\"error\" id=\"message\">" +
                    html_escaped(message) + "</p>\n");
}

HttpAnswer service_page() {
    return page(200, "quillmoor-share",
                "<p>quillmoor-share：本机共享文件的分享服务，请打开分享链接 /s/… 访问文件。</p>\n");
}

} // namespace quillmoor::share
