// The links of a list file (-i FILE): one a line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmoor::cli {

// The links in text: each line trimmed of spaces, tabs and "\r"; blank lines and lines that
// begin with "#" skipped.
std::vector<std::string> links_in(const std::string& text);

// The links of the file at path ("-": standard input); nullopt (after saying why) when it
// cannot be read or is larger than 16 MiB.
std::optional<std::vector<std::string>> read_link_list(const std::string& path);

} // namespace quillmoor::cli
