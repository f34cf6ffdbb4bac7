/*
 * Builds the fixed block request headers; referer and range_value are only viewed, so both strings
 * must outlive the returned array.
 */
#include "download/common/block_request.h"

namespace quillmoor {

std::array<RequestHeader, 7> block_request_headers(std::string_view referer,
                                                   std::string_view range_value) {
    return {{{"Referer", referer},
             {"Accept", "*/*"},
             {"User-Agent", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"},
             {"Range", range_value},
             {"Content-Type", "application/octet-stream"},
             {"Pragma", "no-cache"},
             {"Cache-Control", "no-cache"}}};
}

} // namespace quillmoor
