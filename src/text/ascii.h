// ASCII case folding and character classes for the words of protocols (header names, range
// units, schemes, MD5 digits, codes): only the bytes A to Z fold and only ASCII bytes belong to
// a class, so every other byte, also one of code page 936 text, stays as it is, and the locale
// plays no part.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || is_ascii_letter(c);
}

// A character of an HTTP token (RFC 9110 section 5.6.2): a header name or a method.
constexpr bool is_token_char(char c) {
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return is_ascii_alnum(c);
    }
}

// Whether s is not empty and every byte of it is one of class_of.
template <typename Class> constexpr bool all_of_class(std::string_view s, Class class_of) {
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        if (!class_of(c)) {
            return false;
        }
    }
    return true;
}

// s without the blanks (spaces and tabs) at either end: the optional white space around a
// protocol word or value.
constexpr std::string_view trimmed_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Whether a and b are equal once both are folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// Whether s begins with prefix, both folded.
bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix);
// s with every byte folded.
std::string ascii_lowered(std::string_view s);

} // namespace quillmoor
