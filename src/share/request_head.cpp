/*
 * Reads request heads in two steps. head_end is run as bytes arrive to find where a head stops,
 * and it stops early at a malformed line end or at a request line without a version. read_head
 * then checks every framing rule on those bytes and fills a RequestHead, or returns the status to
 * answer. origin_form and plain_authority then work on the target and the Host of an accepted
 * head.
 */
#include "share/request_head.h"

#include "text/ascii.h"

namespace quillmoor::share {

namespace {

constexpr std::string_view crlf = "\r\n";

bool is_control(char c) {
    const auto b = static_cast<unsigned char>(c);
    // C0 bytes and DEL count as control bytes; bytes of 0x80 and above pass, so UTF-8 in a target
    // is allowed.
    return b < 0x20 || b == 0x7F;
}

// Whether the comma-separated list value names token (any letter case).
bool lists(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        // "Keep-Alive, close" names "close"; an empty element from ",," is compared and matches no
        // nonempty token.
        if (equal_ignoring_ascii_case(trimmed_blanks(value.substr(0, comma)), token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return false;
}

HeadVerdict refused(std::string_view reason, int status = 400) {
    HeadVerdict verdict;
    verdict.status = status;
    verdict.reason = reason;
    return verdict;
}

// The request line "METHOD SP TARGET SP HTTP/1.x", one space each.
std::optional<HeadVerdict> read_request_line(std::string_view line, RequestHead& head) {
    const std::size_t first = line.find(' ');
    // second is searched for only after a first space is found; "GET /" has neither, so it is
    // refused.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        return refused("not a request line");
    }
    const std::string_view method = line.substr(0, first);
    // Two spaces in a row leave the target empty, which is refused below. A third space goes into
    // the version, whose exact-length test then fails.
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!all_of_class(method, is_token_char)) {
        return refused("not a method");
    }
    if (target.empty()) {
        return refused("no request target");
    }
    for (const char c : target) {
        if (is_control(c) || c == ' ') {
            return refused("a request target holds a control byte");
        }
    }
    // Exactly "HTTP/d.d": "HTTP/1.10" has 9 bytes and is refused with 400.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !is_ascii_digit(version[5]) ||
        version[6] != '.' || !is_ascii_digit(version[7])) {
        return refused("not an HTTP version");
    }
    // "HTTP/2.0" is well formed, so it gets 505 rather than 400.
    if (version[5] != '1') {
        return refused("only HTTP/1.0 and HTTP/1.1", 505);
    }
    head.method = std::string(method);
    head.target = std::string(target);
    // Any minor other than 0 counts as 1; "HTTP/1.5" is read as 1.1.
    head.minor = version[7] == '0' ? 0 : 1;
    return std::nullopt;
}

} // namespace

namespace {

// Whether a request line lacks its HTTP version (fewer than two spaces): an HTTP/0.9 request,
// which is that line alone, with no empty line after it.
bool without_version(std::string_view line) {
    const std::size_t first = line.find(' ');
    return first == std::string_view::npos || line.find(' ', first + 1) == std::string_view::npos;
}

} // namespace

std::size_t head_end(std::string_view bytes, std::size_t from) {
    const std::size_t first_line_end = bytes.find('\n');
    // A CR that ended the bytes of the previous call is judged now that its next byte is here.
    for (std::size_t i = from > 0 ? from - 1 : 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // The first line ends in CR LF and has fewer than two spaces: "GET /\r\n" ends at 7, and
        // read_head refuses it, since such a client never sends the empty line.
        if (i == first_line_end && i > 0 && bytes[i - 1] == '\r' &&
            without_version(bytes.substr(0, i - 1))) {
            return i + 1; // HTTP/0.9: refused at once rather than waited on
        }
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            return i + 1; // a bare LF
        }
        // A CR that is the last byte so far is left undecided; the next call starts one byte back
        // to judge it.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] != '\n') {
            return i + 1; // a bare CR
        }
        // "GET / HTTP/1.1\r\nHost: a\r\n\r\n" ends just after its last LF. Any end found is at
        // least 1, so 0 can only mean not complete.
        if (c == '\n' && i >= 3 && bytes.substr(i - 3, 4) == "\r\n\r\n") {
            return i + 1;
        }
    }
    return 0;
}

HeadVerdict read_head(std::string_view head) {
    // Every CR begins a CR LF and every LF ends one; NUL nowhere.
    for (std::size_t i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (c == '\0') {
            return refused("a NUL in the request head");
        }
        // Because head_end cuts a head at a bare CR or LF, that byte is the last one read_head
        // sees, and this loop refuses it.
        if ((c == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) ||
            (c == '\n' && (i == 0 || head[i - 1] != '\r'))) {
            return refused("a line of the request head does not end in CR LF");
        }
    }
    const std::size_t line_end = head.find("\r\n");
    if (line_end != std::string_view::npos && without_version(head.substr(0, line_end))) {
        return refused("a request line without an HTTP version (HTTP/0.9 is not served)");
    }
    if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") {
        return refused("the request head does not end in an empty line");
    }
    HeadVerdict verdict;
    RequestHead& out = verdict.head;
    // Dropping the final CR LF leaves every line, the request line included, followed by its own
    // CR LF. The loop below therefore ends exactly when rest is empty and never takes the empty
    // line for a header.
    std::string_view rest = head.substr(0, head.size() - 2); // every line with its CR LF
    std::size_t end = rest.find(crlf);
    if (const auto bad = read_request_line(rest.substr(0, end), out)) {
        return *bad;
    }
    rest.remove_prefix(end + crlf.size());
    int hosts = 0;
    std::optional<std::string_view> length;
    bool chunked = false;
    bool close = false;
    bool keep_alive = false;
    while (!rest.empty()) {
        end = rest.find(crlf);
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + crlf.size());
        // A leading space or tab marks a folded continuation line.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') {
            return refused("a folded header line");
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !all_of_class(line.substr(0, colon), is_token_char)) {
            return refused("a header name that is not a token");
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed_blanks(line.substr(colon + 1));
        for (const char c : value) {
            if (is_control(c) && c != '\t') {
                return refused("a header value holds a control byte");
            }
        }
        const auto once = [](std::optional<std::string>& field, std::string_view value) {
            if (field) {
                return false;
            }
            field = std::string(value);
            return true;
        };
        if (equal_ignoring_ascii_case(name, "content-length")) {
            if (value.size() > 19 || !all_of_class(value, is_ascii_digit)) {
                return refused("Content-Length is not one plain number");
            }
            // Repeating the same digits is allowed, as with "5" twice, but "5" and "05" differ and
            // are refused.
            if (length && *length != value) {
                return refused("Content-Length is not one plain number");
            }
            length = value;
        } else if (equal_ignoring_ascii_case(name, "transfer-encoding")) {
            // Any Transfer-Encoding value counts as a body, whatever it names.
            chunked = true;
        } else if (equal_ignoring_ascii_case(name, "host")) {
            ++hosts;
            // The first Host is kept, and any count other than one is refused after the loop.
            if (!out.host) {
                out.host = std::string(value);
            }
        } else if (equal_ignoring_ascii_case(name, "range")) {
            if (!once(out.range, value)) {
                return refused("Range given twice");
            }
        } else if (equal_ignoring_ascii_case(name, "if-range")) {
            if (!once(out.if_range, value)) {
                return refused("If-Range given twice");
            }
        } else if (equal_ignoring_ascii_case(name, "x-forwarded-for")) {
            out.forwarded_for = out.forwarded_for ? *out.forwarded_for + ", " + std::string(value)
                                                  : std::string(value);
        } else if (equal_ignoring_ascii_case(name, "x-forwarded-proto")) {
            out.forwarded_proto = std::string(value);
        } else if (equal_ignoring_ascii_case(name, "connection")) {
            // close outweighs keep-alive when both are listed, in any line or order.
            close = close || lists(value, "close");
            keep_alive = keep_alive || lists(value, "keep-alive");
        }
    }
    if (length && chunked) {
        return refused("both Content-Length and Transfer-Encoding");
    }
    if (hosts > 1 || (hosts == 0 && out.minor == 1)) {
        return refused("HTTP/1.1 needs exactly one Host header");
    }
    // "Content-Length: 000" means no body, while "0010" means one.
    out.has_body = chunked || (length && length->find_first_not_of('0') != std::string_view::npos);
    // HTTP/1.1 keeps the connection unless close is named; HTTP/1.0 keeps it only when keep-alive
    // is named.
    out.keep_alive = !close && (out.minor == 1 || keep_alive);
    return verdict;
}

std::string_view origin_form(std::string_view target) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (starts_with_ignoring_ascii_case(target, scheme)) {
            const std::string_view rest = target.substr(scheme.size());
            const std::size_t path = rest.find_first_of("/?");
            return path == std::string_view::npos ? std::string_view("/") : rest.substr(path);
        }
    }
    return target;
}

bool plain_authority(std::string_view host) {
    // Neither '@', '/', a space nor a quote passes, so an accepted value cannot add userinfo or a
    // path to an address built from it.
    return all_of_class(host, [](char c) {
        return is_ascii_alnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

} // namespace quillmoor::share
