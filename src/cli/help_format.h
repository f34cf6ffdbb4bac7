// Help text within 80 columns: CLI11 writes each option's description on one line, however long;
// the help formatter wraps every line that passes the width at spaces, a description's further
// lines starting under its column, as curl's and git's help do.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor::cli {

inline constexpr std::size_t help_width = 80;
// Where the descriptions of options and commands begin (CLI11's column).
inline constexpr std::size_t help_column = 30;

// text with every line longer than width columns broken at spaces. A further line starts under
// the description when the line is an entry ("  NAME" padded to column, then the description),
// else under the line's own indent. A word longer than a line stays whole.
std::string wrap_help(std::string_view text, std::size_t width = help_width,
                      std::size_t column = help_column);

// CLI11's formatter with its output wrapped by wrap_help.
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;
};

} // namespace quillmoor::cli
