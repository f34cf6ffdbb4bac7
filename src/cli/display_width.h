// How many terminal columns a UTF-8 text takes: East Asian wide and full-width characters take
// two, combining marks and control characters none, the rest one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor::cli {

std::size_t display_width(std::string_view utf8);

// The longest start of utf8 that takes at most columns columns, cut between whole characters.
std::string fit_columns(std::string_view utf8, std::size_t columns);

} // namespace quillmoor::cli
