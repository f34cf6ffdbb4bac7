// The one rule for outside text (links, names, servers' words) shown on a terminal or in the
// window: characters that a terminal obeys or that reorder what is shown are escaped visibly.
//
// Escaped are the C0 controls (every byte below 0x20, tab and line breaks included), DEL, the
// C1 controls U+0080 to U+009F, the bidirectional controls U+202A to U+202E and U+2066 to
// U+2069, the direction marks U+200E, U+200F and U+061C, and the line and paragraph separators
// U+2028 and U+2029. A byte is written "\x1b", a character "\u202e"; a byte that is no part of
// a UTF-8 character is escaped on its own. Everything else, a backslash included, stays as it
// is, so plain text of any script is shown unchanged and the rule applied twice changes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor {

// One unit of UTF-8 text: a whole character, or one byte that begins none.
struct Utf8Unit {
    std::size_t length = 1; // bytes it takes
    char32_t code = 0;      // the character; the byte's value for a byte that is no character
    bool valid = false;     // a whole UTF-8 character (no overlong form, no surrogate)
};

// The unit that begins at s[at] (at < s.size()).
Utf8Unit utf8_unit_at(std::string_view s, std::size_t at);

// Whether the unit is one the rule escapes (or a file name replaces).
bool unsafe_to_show(const Utf8Unit& unit);

// utf8 as it may be shown: at most limit bytes of it (whole units), with the units above
// escaped.
std::string shown_text(std::string_view utf8, std::size_t limit = std::string_view::npos);

// The same for a code page 936 text (GB18030 forms included), in UTF-8: at most limit bytes
// of it; bytes that form no character become U+FFFD.
std::string shown_cp936_text(std::string_view cp936, std::size_t limit = std::string_view::npos);

// utf8 with every unit above replaced by replacement: for a name that becomes a file's.
std::string with_unsafe_replaced(std::string_view utf8, char replacement);

} // namespace quillmoor
