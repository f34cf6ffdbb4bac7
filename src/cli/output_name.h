// File names the program chooses by itself: from the resolver's answer or from the download
// address. Pure functions on UTF-8 text.
#pragma once

#include <string>

namespace quillmoor::cli {

// The name used when there is none.
inline constexpr const char* default_file_name = "download.bin";
// The longest name most file systems take, in bytes.
inline constexpr std::size_t max_name_bytes = 255;

struct UsableName {
    std::string name;   // UTF-8, usable as one file name in a folder
    std::string change; // how it differs from the name given, for the user; empty when it does not
};

// name made usable as a file name: control characters, separators, bytes that are no UTF-8
// and leading dots become "_"; an empty name (or ".", "..") becomes default_file_name; a name
// longer than max_name_bytes is shortened between whole characters, keeping its extension.
UsableName usable_name(const std::string& name);

// Whether text is UTF-8 without control characters (C0, DEL, C1).
bool is_printable_utf8(const std::string& text);

// The last segment of url's path (before any "?" or "#"), percent-decoded; empty when the
// path ends with "/" or has none.
std::string name_from_url(const std::string& url);

} // namespace quillmoor::cli
