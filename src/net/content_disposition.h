// The file name a Content-Disposition header names (RFC 6266): filename*=UTF-8''… (RFC 8187,
// percent-decoded) before filename="…" or filename=token. A pure reading of the header's text:
// the name is given back as the server wrote it, for the caller's own name rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// Headers longer than this are not read at all. A name far longer than a file system takes
// (255 bytes, percent-encoded three times over) is still read, so that it can be shortened
// rather than dropped; the bound is the one on a whole answer head that reads it.
inline constexpr std::size_t longest_disposition = 64 * 1024;

// The file name in value (the header's value, without "Content-Disposition:"), in UTF-8 for
// filename* in UTF-8 or ISO-8859-1, else the bytes of filename as sent; nullopt when value
// names none, names it in another character set only, or is longer than longest_disposition.
std::optional<std::string> disposition_file_name(std::string_view value);

} // namespace quillmoor
