// Share links: the code of a file name, and the code named by a link as a client sends it.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor::share {

inline constexpr std::string_view share_link_prefix = "http://pan.baidu.com/s/";

// The share code of a file name: the first eight bytes of the MD5 of its UTF-8 bytes, each
// taken modulo 62 into 0-9, a-z, A-Z.
std::string share_code(std::string_view name);

// The share code named by a link "http(s)://pan.baidu.com/s/CODE", tolerating a missing scheme,
// blanks around it, a trailing "/", the link's own query (a pass code "?pwd=…" is accepted and
// ignored) or fragment; empty when the link is not such a link.
std::string code_of_link(std::string_view link);

// The link that a resolve request names: everything after "url=" in the raw request target,
// so that a link with its own "?" or "&" arrives whole, with %XX escapes decoded once.
std::string link_of_target(std::string_view target);

} // namespace quillmoor::share
