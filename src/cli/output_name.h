// File names the program chooses by itself: from the resolver's answer or from the download
// address (usable_name, from text/file_name.h, makes them usable). Pure functions on UTF-8 text.
#pragma once

#include "text/file_name.h"

#include <string>

namespace quillmoor::cli {

// The name rules live in the core, beside the rule for showing outside text.
using quillmoor::default_file_name;
using quillmoor::is_printable_utf8;
using quillmoor::max_name_bytes;
using quillmoor::usable_name;
using quillmoor::UsableName;

// The last segment of url's path (before any "?" or "#"), percent-decoded; empty when the
// path ends with "/" or has none.
std::string name_from_url(const std::string& url);

} // namespace quillmoor::cli
