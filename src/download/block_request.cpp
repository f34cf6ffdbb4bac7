/*
 * Builds the fixed set of headers for a block request, and turns a name and value into the line
 * form curl takes, refusing any header that could break the request.
 */
#include "download/block_request.h"

#include <algorithm>

namespace quillmoor {

namespace {

bool has_control_byte(std::string_view s) {
    // Bytes below 0x20 and DEL count as control bytes. Because each char is cast to unsigned
    // first, bytes of 0x80 and above do not.
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

std::array<RequestHeader, 7> block_request_headers(std::string_view referer,
                                                   std::string_view range_value) {
    // The views point into referer, range_value and string literals, so the array is valid only
    // while the caller's two strings live.
    return {{{"Referer", referer},
             {"Accept", "*/*"},
             {"User-Agent", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"},
             {"Range", range_value},
             {"Content-Type", "application/octet-stream"},
             {"Pragma", "no-cache"},
             {"Cache-Control", "no-cache"}}};
}

bool request_header_line(std::string& line, std::string_view name, std::string_view value) {
    // A colon in the name, or a CR or LF in either part, could split the line into another header,
    // so such a header is refused.
    if (name.empty() || has_control_byte(name) || has_control_byte(value) ||
        name.find(':') != std::string_view::npos) {
        return false;
    }
    line.assign(name);
    if (value.empty()) {
        // curl sends "Name;" as a header with an empty value, whereas "Name:" would remove the
        // header instead.
        line += ';';
    } else {
        line += ": ";
        line += value;
    }
    return true;
}

} // namespace quillmoor
