// The pages a browser gets from quillmoor-share: the page of one shared file ("/s/CODE"), the
// pass-code form, the refusals and the service's own line ("/"). Words are Chinese, as in the
// window; every name and value is escaped for HTML, and the pages hold no script.
#pragma once

#include "share/http_answer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor::share {

// text with &, <, >, " and ' as character references, so that it reads as text in an element
// or in a quoted attribute value.
std::string html_escaped(std::string_view text);

// The Content-Disposition value that makes a browser save a download under name: a plain
// ASCII fallback (other characters, quotes, backslashes and controls as "_") and the UTF-8
// name percent-encoded as an RFC 5987 "filename*".
std::string attachment_disposition(std::string_view utf8_name);

// The headers every page and every answer that holds a code carries: no content from
// elsewhere, no script, no sniffing, no referrer (the address may carry a pass code), no cache.
void add_page_policy(HttpAnswer& answer);

// What the page of a file shows once the link is open.
struct FilePageFacts {
    std::string name; // UTF-8
    std::uint64_t size = 0;
    std::string md5;
    std::string download; // the signed address, absolute or from "/d/" on
};

// The page of an open link: name, size, MD5 and the download button. Status 200.
HttpAnswer file_page(const FilePageFacts& facts);

// The 提取码 form of code's link, with a line saying why it is shown again (empty: first
// time). status: 200 when the code is asked for, 403 after a wrong one.
HttpAnswer pass_page(std::string_view code, std::string_view message, int status);

// A page that says only message under title, with status (404, 403, 429, 503).
HttpAnswer message_page(int status, std::string_view title, std::string_view message);

// The page at "/": what the service is, in one line.
HttpAnswer service_page();

} // namespace quillmoor::share
