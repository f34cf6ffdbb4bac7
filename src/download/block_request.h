// What the requests of both transfers share: the easy handle's options, the seven headers of a
// block request in their order, and the reading of answer header lines.
#pragma once

#include <curl/curl.h>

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

// The options every request's easy handle starts with: no signals, redirects followed (at most
// 10, http and https only), HTTP/1.1, no proxy from the environment, 128 KB reads. False when
// curl refused one of them: the handle must not be used for a request then.
bool set_request_options(CURL* easy);

// A request that receives less than this many bytes a second for the no-progress time has
// stopped making progress.
inline constexpr long low_speed_bytes_per_second = 1024;

// A connect limit, and a no-progress limit: below low_speed_bytes_per_second for that many whole
// seconds, the server has as good as stopped sending. False when curl refused one of them: a
// request without its limits must not be sent.
bool set_request_limits(CURL* easy, int connect_ms, int no_progress_ms);

// Whether a header line names the header name (any case), followed by its colon.
bool header_name_is(std::string_view line, std::string_view name);
// s without blanks in front and blanks or line ends behind.
std::string_view trim_header_text(std::string_view s);
// The reason phrase of a status line ("HTTP/1.1 404 Not Found": "Not Found"), trimmed; empty
// when there is none.
std::string_view reason_phrase_of(std::string_view status_line);

} // namespace quillmoor
