#include "share/share_link.h"

#include "base/md5.h"
#include "text/ascii.h"
#include "text/percent.h"

#include <array>
#include <optional>
#include <utility>

namespace quillmoor::share {

namespace {

constexpr std::size_t longest_code = 64;
constexpr std::size_t longest_pass = 16;

// Position of needle in haystack from `from` on, ignoring ASCII letter case; npos if absent.
std::size_t find_ignoring_case(std::string_view haystack, std::string_view needle,
                               std::size_t from = 0) {
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && ascii_lower(haystack[i + k]) == ascii_lower(needle[k])) {
            ++k;
        }
        if (k == needle.size()) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool code_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_';
}

// Blanks, ASCII and full-width colons, "=" and the full-width space (UTF-8 and GBK) that may
// stand between a pass code's label and the code: how many bytes of them begin s.
std::size_t separator_length(std::string_view s) {
    static constexpr std::array<std::string_view, 9> separators = {
        " ", "\t", "\r", "\n", ":", "=", "\xEF\xBC\x9A", "\xA3\xBA", "\xE3\x80\x80"};
    std::size_t used = 0;
    bool more = true;
    while (more) {
        more = false;
        for (const std::string_view sep : separators) {
            if (s.substr(used, sep.size()) == sep) {
                used += sep.size();
                more = true;
                break;
            }
        }
    }
    return used;
}

// The pass code after the first label in text that is followed by one ("提取码", "密码",
// "访问码" in UTF-8 or GBK, or "pwd"), empty when there is none.
std::string pass_after_label(std::string_view text) {
    static constexpr std::array<std::string_view, 7> labels = {
        "\xE6\x8F\x90\xE5\x8F\x96\xE7\xA0\x81", // 提取码, UTF-8
        "\xCC\xE1\xC8\xA1\xC2\xEB",             // 提取码, GBK
        "\xE8\xAE\xBF\xE9\x97\xAE\xE7\xA0\x81", // 访问码, UTF-8
        "\xB7\xC3\xCE\xCA\xC2\xEB",             // 访问码, GBK
        "\xE5\xAF\x86\xE7\xA0\x81",             // 密码, UTF-8
        "\xC3\xDC\xC2\xEB",                     // 密码, GBK
        "pwd"};
    std::size_t best_at = std::string_view::npos;
    std::string best;
    for (const std::string_view label : labels) {
        for (std::size_t at = find_ignoring_case(text, label);
             at != std::string_view::npos && at < best_at;
             at = find_ignoring_case(text, label, at + 1)) {
            std::string_view rest = text.substr(at + label.size());
            const std::size_t sep = separator_length(rest);
            if (sep == 0) {
                continue;
            }
            rest.remove_prefix(sep);
            std::size_t n = 0;
            while (n < rest.size() && is_ascii_alnum(rest[n])) {
                ++n;
            }
            if (n >= 1 && n <= longest_pass) {
                best_at = at;
                best = std::string(rest.substr(0, n));
                break;
            }
        }
    }
    return best;
}

} // namespace

std::string name_code(std::string_view name) {
    constexpr std::string_view alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    Md5 md5;
    md5.update(name);
    const std::string hex = md5.hex();
    std::string code;
    for (std::size_t i = 0; i < 8 && 2 * i + 1 < hex.size(); ++i) {
        const int byte = hex_digit_value(hex[2 * i]) * 16 + hex_digit_value(hex[2 * i + 1]);
        code += alphabet[std::size_t(byte) % alphabet.size()];
    }
    return code;
}

namespace {

// Where a share link in text begins (its scheme, or its host when it has none) and where its
// code begins: the cloud disk's "pan.baidu.com/s/" anywhere, else a service's own
// "http(s)://HOST:PORT/s/" as browsers are given it. nullopt when text holds neither.
std::optional<std::pair<std::size_t, std::size_t>> link_place(std::string_view text) {
    constexpr std::string_view host_path = "pan.baidu.com/s/";
    if (const std::size_t at = find_ignoring_case(text, host_path); at != std::string_view::npos) {
        std::size_t start = at;
        for (const std::string_view scheme : {"https://", "http://"}) {
            if (at >= scheme.size() &&
                find_ignoring_case(text.substr(at - scheme.size(), scheme.size()), scheme) == 0) {
                start = at - scheme.size();
                break;
            }
        }
        return std::make_pair(start, at + host_path.size());
    }
    const auto authority_char = [](char c) {
        return is_ascii_alnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    };
    for (std::size_t at = text.find("://"); at != std::string_view::npos;
         at = text.find("://", at + 1)) {
        std::size_t start = std::string_view::npos;
        for (const std::string_view scheme : {"https", "http"}) {
            if (at >= scheme.size() &&
                find_ignoring_case(text.substr(at - scheme.size(), scheme.size()), scheme) == 0) {
                start = at - scheme.size();
                break;
            }
        }
        std::size_t end = at + 3;
        while (end < text.size() && authority_char(text[end])) {
            ++end;
        }
        // The service's own links always name their port: a host without one is some other
        // site's page.
        const std::string_view authority = text.substr(at + 3, end - at - 3);
        const std::size_t colon = authority.rfind(':');
        const bool has_port = colon != std::string_view::npos && colon > 0 &&
                              colon + 1 < authority.size() &&
                              all_of_class(authority.substr(colon + 1), is_ascii_digit);
        if (start != std::string_view::npos && has_port && text.substr(end, 3) == "/s/") {
            return std::make_pair(start, end + 3);
        }
    }
    return std::nullopt;
}

} // namespace

LinkRequest request_of_link(std::string_view text) {
    const auto place = link_place(text);
    if (!place) {
        return {};
    }
    const auto [start, at] = *place;
    // Before the link: nothing, or words that end in a blank, colon or bracket.
    const std::string_view before = text.substr(0, start);
    if (!before.empty()) {
        const char last = before.back();
        if (code_char(last) || last == '.' || last == '/') {
            return {};
        }
    }
    std::string_view rest = text.substr(at);
    std::size_t n = 0;
    while (n < rest.size() && code_char(rest[n])) {
        ++n;
    }
    if (n == 0 || n > longest_code) {
        return {};
    }
    LinkRequest request;
    request.code = std::string(rest.substr(0, n));
    rest.remove_prefix(n);
    // After the code: nothing, a "/", the link's query or fragment (the link travels unencoded
    // inside our own query, so "&" may start its query too), or blanks and more words.
    if (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    }
    if (!rest.empty() && (code_char(rest.front()) || rest.front() == '.')) {
        return {};
    }
    request.pass = pass_after_label(rest);
    if (request.pass.empty()) {
        request.pass = pass_after_label(text.substr(0, start));
    }
    return request;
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

bool is_pass_code(std::string_view text) {
    return text.size() <= longest_pass && all_of_class(text, is_ascii_alnum);
}

} // namespace quillmoor::share

namespace quillmoor::share {

LinkRequest request_of_page(std::string_view target) {
    constexpr std::string_view prefix = "/s/";
    if (target.substr(0, prefix.size()) != prefix) {
        return {};
    }
    const std::size_t query = target.find('?');
    std::string_view code = target.substr(prefix.size(), query - std::min(query, prefix.size()));
    if (!code.empty() && code.back() == '/') {
        code.remove_suffix(1);
    }
    if (code.empty() || code.size() > longest_code || !all_of_class(code, code_char)) {
        return {};
    }
    LinkRequest request;
    request.code = std::string(code);
    std::string_view rest = query == std::string_view::npos ? "" : target.substr(query + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
        if (pair.substr(0, 4) == "pwd=") {
            // As typed into the form: blanks around it are the typist's, not the code's.
            std::string pass = percent_decoded(pair.substr(4));
            const auto blank = [](char c) {
                return c == ' ' || c == '+' || c == '\t';
            };
            while (!pass.empty() && blank(pass.back())) {
                pass.pop_back();
            }
            std::size_t lead = 0;
            while (lead < pass.size() && blank(pass[lead])) {
                ++lead;
            }
            request.pass = pass.substr(lead);
            request.pass_given = true;
        }
    }
    return request;
}

} // namespace quillmoor::share
