// ASCII case folding and character classes for the words of protocols (header names, range
// units, schemes, host names, MD5 digits): only the bytes A to Z change and only ASCII bytes
// belong to a class, so every other byte, also one of code page 936 text, stays as it is, and
// the locale plays no part.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool ascii_alphanumeric(char c) {
    return ascii_letter(c) || ascii_digit(c);
}

// Whether a and b are equal once both are folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// Whether s begins with prefix, both folded.
bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix);
// s with every byte folded.
std::string ascii_lowered(std::string_view s);

} // namespace quillmoor
