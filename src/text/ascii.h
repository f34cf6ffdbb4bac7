// ASCII case folding for the words of protocols (header names, range units, schemes, MD5
// digits): only the bytes A to Z change, so every other byte, also one of code page 936 text,
// stays as it is, and the locale plays no part.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a and b are equal once both are folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// Whether s begins with prefix, both folded.
bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix);
// s with every byte folded.
std::string ascii_lowered(std::string_view s);

} // namespace quillmoor
