// Range answers for the raw HTTP server: what a plain file server with range support sends.
#pragma once

#include "raw_http_server.h"

#include <cstdint>
#include <string>
#include <utility>

namespace quillmoor::testing {

// Answers like a plain file server with range support over content: 206 with
// "bytes FIRST-LAST/TOTAL", or 416 with "bytes */TOTAL" when the range starts past the end.
RawAnswer ranged_answer(const RawRequest& request, const std::string& content);

// The first and last byte of a "bytes=FIRST-LAST" Range header; {-1, -1} when absent.
std::pair<std::int64_t, std::int64_t> requested_range(const RawRequest& request);

} // namespace quillmoor::testing
