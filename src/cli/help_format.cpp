/*
 * Wraps help text to a width. wrap_help splits the text at its line ends and passes each line to
 * wrap_line, then rejoins them with the same line ends, so lines are only ever added. wrap_line
 * leaves a line that fits untouched; a longer line has its words refilled greedily, and every
 * continuation line is indented by what further_indent chooses. WrappingFormatter runs CLI11's own
 * help output through wrap_help with the default width and column.
 */
#include "cli/help_format.h"

#include "cli/display_width.h"

#include <vector>

namespace quillmoor::cli {

namespace {

// The indent of a line's further parts: under the description of an entry, else under the
// line's own first character.
std::size_t further_indent(std::string_view line, std::size_t column) {
    // find_first_not_of gives npos on a line of spaces only, and min turns that into the line's
    // length.
    const std::size_t own = std::min(line.find_first_not_of(' '), line.size());
    // An entry has exactly two leading spaces, a space just before column and a non-space at
    // column. For example, "  -o, --output FILE" padded to column 30 and then its description
    // gives 30.
    if (own == 2 && line.size() > column && line[column - 1] == ' ' && line[column] != ' ') {
        return column;
    }
    return own;
}

void wrap_line(std::string_view line, std::size_t width, std::size_t column, std::string& out) {
    // Width is measured in display columns, not bytes.
    if (display_width(line) <= width) {
        out.append(line);
        return;
    }
    const std::size_t indent = further_indent(line, column);
    // The first output line keeps the line's own leading part, for example an entry's name and
    // padding, just as it was.
    std::string current(line.substr(0, indent));
    std::size_t used = display_width(current);
    bool first_word = true; // of the current line
    std::size_t at = indent;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view word = line.substr(at, end - at);
        at = end + 1;
        if (word.empty()) {
            continue; // a run of spaces inside a wrapped line becomes one
        }
        const std::size_t w = display_width(word);
        // A word moves to a new line only when it is not the first word there, so a word wider
        // than width stays whole on its own line. With width 80 and used 76, a 4-column word gives
        // 76+1+4=81, which breaks.
        if (!first_word && used + 1 + w > width) {
            out += current;
            out += '\n';
            current.assign(indent, ' ');
            used = indent;
            first_word = true;
        }
        if (!first_word) {
            current += ' ';
            ++used;
        }
        current.append(word);
        used += w;
        first_word = false;
    }
    out += current;
}

} // namespace

std::string wrap_help(std::string_view text, std::size_t width, std::size_t column) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        wrap_line(text.substr(start, end - start), width, column, out);
        if (end == text.size()) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string WrappingFormatter::make_help(const CLI::App* app, std::string name,
                                         CLI::AppFormatMode mode) const {
    return wrap_help(CLI::Formatter::make_help(app, std::move(name), mode));
}

} // namespace quillmoor::cli
