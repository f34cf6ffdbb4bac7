// The seven headers of every block request of both transfers, in the order they are sent.
#pragma once

#include <array>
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

} // namespace quillmoor
