// What the block requests of both transfers share: the seven headers of a block request in their
// order, and the form curl takes a request header line in.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quillmoor {

struct RequestHeader {
    std::string_view name;
    std::string_view value;
};

// The headers of every block request, in the order they are sent; range_value is
// "bytes=FIRST-LAST".
std::array<RequestHeader, 7> block_request_headers(std::string_view referer,
                                                   std::string_view range_value);

// Puts into line the header as curl takes it: "Name: value", or "Name;" for an empty value
// (curl's form for a header sent empty). False, and line untouched, when the name is empty or
// holds a colon, or either holds a control byte: such a header is not sent.
bool request_header_line(std::string& line, std::string_view name, std::string_view value);

} // namespace quillmoor
