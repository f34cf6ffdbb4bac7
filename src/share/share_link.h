// Share links: the code and pass code that a link or a pasted share text names, as a client
// sends it.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor::share {

inline constexpr std::string_view share_link_prefix = "http://pan.baidu.com/s/";

// What a resolve names: the share code and the pass code given with it (empty when none).
struct LinkRequest {
    std::string code;
    std::string pass;
    bool pass_given = false; // a page's address held "pwd=", even empty
};

// The code and pass code named by a link "http(s)://pan.baidu.com/s/CODE", by a service's own
// browser link "http(s)://HOST:PORT/s/CODE", or by a share text
// that holds one, as cloud disks hand them out and users paste them: blanks around it, no
// scheme, a trailing "/", the link's own query ("?pwd=PASS") or fragment, and words before and
// after it ("链接: LINK 提取码: PASS", "密码：PASS", in UTF-8 or GBK, with ASCII or full-width
// colons). A code is 1 to 64 of 0-9, a-z, A-Z, "-" and "_"; a pass code 1 to 16 of 0-9, a-z,
// A-Z. code is empty when the text names no such link.
LinkRequest request_of_link(std::string_view text);

// The code and pass code of a page's request target "/s/CODE[/][?pwd=PASS]" (the pass code
// %XX-decoded, blanks around it dropped); code is empty when target is no such page.
LinkRequest request_of_page(std::string_view target);

// The link that a resolve request names: everything after "url=" in the raw request target,
// so that a link with its own "?" or "&" arrives whole, with %XX escapes decoded once.
std::string link_of_target(std::string_view target);

// The name-derived code of the demo mode (--name-codes): the first eight bytes of the MD5 of
// the name's UTF-8 bytes, each taken modulo 62 into 0-9, a-z, A-Z. Anyone who guesses a name
// can compute it.
std::string name_code(std::string_view name);

// Whether text is a pass code this service can hand out and read back: 1 to 16 of 0-9, a-z,
// A-Z.
bool is_pass_code(std::string_view text);

} // namespace quillmoor::share
