// Conversions between code page 936 and Unicode. Every other module converts through here.
//
// Texts are code page 936 bytes. Where a text must carry any character at all (a path typed
// into the window, a file name on disk), a character that code page 936 cannot hold is
// carried in its GB18030 form: GB18030 is the superset of code page 936 that gives every
// character of code page 936 the same bytes, so such a text is still plain code page 936
// wherever it can be, and nothing is lost.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

// A character that code page 936 cannot hold becomes the default character "?"; so does
// input that is not valid Unicode.
std::string utf8_to_cp936(std::string_view utf8);
std::string utf16_to_cp936(std::u16string_view utf16);

// The same bytes as above for every character code page 936 holds; any other character in
// its GB18030 form. Converting back gives the input again: no two texts become one.
std::string utf8_to_gb18030(std::string_view utf8);
std::string utf16_to_gb18030(std::u16string_view utf16);

// Code page 936, and the GB18030 form of any other character. Bytes that form no character
// become U+FFFD.
std::string cp936_to_utf8(std::string_view cp936);
std::u16string cp936_to_utf16(std::string_view cp936);

} // namespace quillmoor
