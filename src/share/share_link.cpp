#include "share/share_link.h"

#include "base/md5.h"
#include "text/ascii.h"

namespace quillmoor::share {

namespace {

constexpr std::string_view code_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

int hex_value(char c) {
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

// %XX sequences decoded; everything else, "+" included, kept as sent.
std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
            hex_value(s[i + 2]) >= 0) {
            out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::string share_code(std::string_view name) {
    Md5 md5;
    md5.update(name);
    const std::string hex = md5.hex();
    std::string code;
    for (std::size_t i = 0; i < 8 && 2 * i + 1 < hex.size(); ++i) {
        const int byte = hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]);
        code += code_alphabet[std::size_t(byte) % code_alphabet.size()];
    }
    return code;
}

std::string code_of_link(std::string_view link) {
    // A pasted link often brings blanks or a line end with it, and one typed by hand may lack
    // its scheme.
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!link.empty() && blank(link.front())) {
        link.remove_prefix(1);
    }
    while (!link.empty() && blank(link.back())) {
        link.remove_suffix(1);
    }
    for (const std::string_view scheme : {"http://", "https://", ""}) {
        if (!starts_with_ignoring_ascii_case(link, scheme)) {
            continue;
        }
        std::string_view rest = link.substr(scheme.size());
        if (!starts_with_ignoring_ascii_case(rest, "pan.baidu.com/s/")) {
            return {};
        }
        rest.remove_prefix(std::string_view("pan.baidu.com/s/").size());
        if (rest.size() < 8) {
            return {};
        }
        const std::string_view code = rest.substr(0, 8);
        for (const char c : code) {
            if (code_alphabet.find(c) == std::string_view::npos) {
                return {};
            }
        }
        rest.remove_prefix(8);
        // After the code: nothing, a "/", or a query or fragment (the link travels unencoded
        // inside our own query, so "&" may start its query too).
        if (!rest.empty() && rest.front() == '/') {
            rest.remove_prefix(1);
        }
        if (!rest.empty() && rest.front() != '?' && rest.front() != '#' && rest.front() != '&') {
            return {};
        }
        return std::string(code);
    }
    return {};
}

std::string link_of_target(std::string_view target) {
    const auto query = target.find('?');
    if (query == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = target.substr(query + 1);
    if (rest.substr(0, 4) != "url=") {
        return {};
    }
    return percent_decoded(rest.substr(4));
}

} // namespace quillmoor::share
