// File names the program takes from outside (a resolver's answer, a server's
// Content-Disposition, an address): made usable as one file in a folder. A pure function on
// UTF-8 text.
#pragma once

#include <cstddef>
#include <string>

namespace quillmoor {

// The name used when there is none.
inline constexpr const char* default_file_name = "download.bin";
// The longest name most file systems take, in bytes.
inline constexpr std::size_t max_name_bytes = 255;

struct UsableName {
    std::string name;   // UTF-8, usable as one file name in a folder
    std::string change; // how it differs from the name given, for the user; empty when it does not
};

// name made usable as a file name: what text/shown_text.h escapes when shown (control and
// bidirectional characters, bytes that are no UTF-8), separators and leading dots become "_",
// never dropped, so that no part of the name reads as another (an extension); an empty name
// (or ".", "..") becomes default_file_name; a name longer than max_name_bytes is shortened
// between whole characters, keeping its extension.
UsableName usable_name(const std::string& name);

// Whether text is UTF-8 without control characters (C0, DEL, C1).
bool is_printable_utf8(const std::string& text);

} // namespace quillmoor
