// The resolve answer that quillmoor-share gives for a share, in the marker form the client reads.
#pragma once

#include "share/share_catalog.h"

#include <string>
#include <string_view>

namespace quillmoor::share {

// The name as a JSON string body: ASCII letters as they are, every other character (and the
// quote, backslash, percent sign and control characters) as \u escapes of its UTF-16 units,
// so that the client's decoder gives the name back unchanged. Each byte that does not belong
// to a UTF-8 character counts as U+FFFD.
std::string json_name(std::string_view utf8_name);

// The name for a terminal line: control characters (C0, DEL and the C1 range), the characters
// that reorder a line (bidirectional controls such as U+202E, line separators), bytes that
// belong to no UTF-8 character and the backslash as \xNN escapes of their bytes, everything
// else as it is, so that no name can move the cursor, change colours, split a line or show
// itself as another name.
std::string printable_name(std::string_view utf8_name);

// The answer for a known share: "name", "size", "download", "md5", then "share".
std::string share_answer(const ShareEntry& entry, std::string_view download_address);

} // namespace quillmoor::share
