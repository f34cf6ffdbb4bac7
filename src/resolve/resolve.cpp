/*
 * Builds the resolver request for a share link, fetches it with a size limit, deadline and proxy,
 * then reads the answer. The HTTP status and reason come from the first header line, and the file
 * name, size, download address and MD5 are cut from the body by fixed quoted markers. failure_of
 * turns the request's failure and the status into one ResolveFailure, with transport failures
 * taking precedence. result_lines and safe_file_name prepare these facts for the results box and
 * for a name on disk.
 */
#include "resolve/resolve.h"

#include "net/http_request.h"
#include "resolve/unescape.h"
#include "text/codepage.h"

#include <algorithm>
#include <cstdlib>

namespace quillmoor {

namespace {

// The labels of the results box, in code page 936.
const Text& label(int which) {
    // Converted once, on the first call; which must be 0 to 3, as the index is used unchecked.
    static const std::array<Text, 4> labels = {
        utf8_to_cp936("文件名称："), utf8_to_cp936("文件尺寸："), utf8_to_cp936("文件 MD5："),
        utf8_to_cp936("文件地址：")};
    return labels[std::size_t(which)];
}

// Code page 936 lead bytes are 0x81-0xFE, and trail bytes are 0x40-0xFE except 0x7F. That trail
// range includes '\\' (0x5C) and '|' (0x7C).
bool is_lead_byte(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}
bool is_trail_byte(unsigned char b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// "HTTP/1.1 404 Not Found" at the head of the header lines: 404 and "Not Found". Leaves both
// alone when there is no such line (no answer came).
void read_status_line(const Text& headers, int& status, Text& reason) {
    // With no CR LF, find gives npos and min clamps it, so the whole text is the line. Empty
    // headers give an empty line, and nothing is read.
    const std::size_t end = std::min(headers.find("\r\n"), headers.size());
    const Text line = headers.substr(0, end);
    const std::size_t space = line.find(' ');
    // The line needs "HTTP/" at its start and three characters after the first space. For example,
    // "HTTP/1.1 404 Not Found" has its space at 8, its digits at 9-11 and its reason from 13.
    if (line.rfind("HTTP/", 0) != 0 || space == Text::npos || line.size() < space + 4) {
        return;
    }
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return;
        }
        code = code * 10 + (line[i] - '0');
    }
    status = code;
    // The reason starts two past the code, skipping the separating space; "HTTP/1.1 200" alone
    // gives an empty reason.
    reason = line.size() > space + 5 ? line.substr(space + 5) : Text();
}

// A request failure decides first. Only a finished request is judged by its status, so a 2xx
// answer without a download field is no_address, and a 404 is error whatever the body holds.
ResolveFailure failure_of(RequestFailure request, const ShareFacts& facts) {
    switch (request) {
    case RequestFailure::none:
        break;
    case RequestFailure::unreachable:
        return ResolveFailure::unreachable;
    case RequestFailure::too_slow:
        return ResolveFailure::too_slow;
    case RequestFailure::too_large:
        return ResolveFailure::too_large;
    case RequestFailure::stopped:
        return ResolveFailure::stopped;
    case RequestFailure::other:
        return ResolveFailure::failed;
    }
    // A status still 0, because no status line came, also counts as error.
    if (facts.resolver_status < 200 || facts.resolver_status > 299) {
        return ResolveFailure::error;
    }
    return facts.download_url.empty() ? ResolveFailure::no_address : ResolveFailure::none;
}

} // namespace

Text resolver_host_from_environment() {
    const char* host = std::getenv("QUILLMOOR_RESOLVER");
    return host != nullptr && *host != '\0' ? Text(host) : Text(default_resolver_host);
}

Text fetch_page_text(const Text& url, Text* returned_headers, long deadline_ms,
                     RequestFailure* failure, const ProxySetting& proxy,
                     ProxyFailure* proxy_failure) {
    // Only the limits and returned_headers are passed; the other http_request arguments are zero,
    // empty or null.
    const RequestLimits limits{resolve_answer_limit, deadline_ms, failure, proxy, proxy_failure};
    return bytes_to_text(http_request(url, 0, {}, nullptr, nullptr, nullptr, returned_headers,
                                      false, nullptr, {}, limits));
}

void read_resolver_answer(const Text& headers, ShareFacts& facts) {
    read_status_line(headers, facts.resolver_status, facts.resolver_reason);
    const Text& answer = facts.response_text;
    // Each field is cut between a key marker and what follows its value: name, download and MD5
    // expect '", ' after the value, while size needs only '"'. Only the name is unescaped; the
    // other fields are kept as sent.
    facts.file_name = unescape_text(text_between(answer, "\"name\": \"", "\", "));
    facts.file_size = text_between(answer, "\"size\": \"", "\"");
    facts.download_url = text_between(answer, "\"download\": \"", "\", ");
    facts.file_md5 = text_between(answer, "\"md5\": \"", "\", ");
}

ShareFacts resolve_share(const Text& resolver_host, const Text& share_link, long deadline_ms,
                         const ProxySetting& proxy) {
    ShareFacts facts;
    Text headers;
    RequestFailure request_failure = RequestFailure::none;
    // The share link is joined into the address as given.
    facts.response_text =
        fetch_page_text(join_texts({"http://", resolver_host, "/baidu/?url=", share_link}),
                        &headers, deadline_ms, &request_failure, proxy, &facts.proxy_failure);
    // This also runs after a failed request; the body is then empty, so the fields are empty too.
    read_resolver_answer(headers, facts);
    facts.deadline_ms = deadline_ms;
    // This must follow read_resolver_answer, since failure_of looks at resolver_status and
    // download_url.
    facts.failure = failure_of(request_failure, facts);
    return facts;
}

std::array<Text, 4> result_lines(const ShareFacts& facts) {
    return {join_texts({"\r\n", label(0), facts.file_name, "\r\n"}),
            join_texts({"\r\n", label(1), facts.file_size, "\r\n"}),
            join_texts({"\r\n", label(2), facts.file_md5, "\r\n"}),
            join_texts({"\r\n", label(3), facts.download_url, "\r\n"})};
}

Text safe_file_name(const Text& name) {
    Text safe;
    safe.reserve(name.size());
    // Leading dots become "_": no name can be "." or "..", nor aim at a hidden file.
    std::size_t i = 0;
    // For example, "..\\a" gives "__" for the dots, "_" for the backslash, and then "a": "___a".
    for (; i < name.size() && name[i] == '.'; ++i) {
        safe += '_';
    }
    for (; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        // A double-byte character is kept whole: its second byte may be 0x5C or 0x7C without
        // being a separator. A lead byte without a proper second byte stands alone.
        if (is_lead_byte(b) && i + 1 < name.size() &&
            is_trail_byte(static_cast<unsigned char>(name[i + 1]))) {
            safe += name[i];
            safe += name[++i];
        } else if (b < 0x20 || b == 0x7F || b == '/' || b == '\\') {
            safe += '_';
        } else {
            safe += name[i];
        }
    }
    return safe;
}

} // namespace quillmoor
