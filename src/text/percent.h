// Percent-decoding for the words of addresses and links: every %XX with two hex digits becomes
// its byte; everything else, "+" and a lone "%" included, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

// The value of a hex digit (either case); -1 for any other byte.
int hex_digit_value(char c);

std::string percent_decoded(std::string_view s);

} // namespace quillmoor
