// What actually went wrong when a request got no usable answer, told in words for a log or a
// terminal: the outcome message says only that the server could not be reached.
#pragma once

#include <curl/curl.h>

#include <string>

namespace quillmoor {

// A short account of result, followed by libcurl's own detail (error_buffer) when it adds
// something; empty for CURLE_OK.
std::string transfer_failure_text(CURLcode result, const char* error_buffer);

} // namespace quillmoor
