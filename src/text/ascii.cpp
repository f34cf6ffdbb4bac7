/*
 * Case-insensitive comparison and lowering through ascii_lower: only A to Z fold, and every other
 * byte compares and copies as it is.
 */
#include "text/ascii.h"

#include <algorithm>

namespace quillmoor {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The four-iterator std::equal returns false when the lengths differ, so "ab" never equals
    // "abc".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           equal_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

} // namespace quillmoor
