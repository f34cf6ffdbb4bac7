// The request heads quillmoor-share accepts: HTTP/1.0 and HTTP/1.1 heads read from the bytes a
// client sent, under framing rules strict enough that no party in front of the service (a
// proxy, a firewall) can read the same bytes as another request: every line ends in CR LF, no
// header line is folded, names are tokens, values hold no control byte but the tab, a
// Content-Length is digits alone and the same each time it is given, and HTTP/1.1 names
// exactly one Host. A head that breaks a rule is answered with its status and the connection
// closed, before anything else is done.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::share {

struct RequestHead {
    std::string method;
    std::string target; // as sent
    int minor = 1;      // HTTP/1.minor
    std::optional<std::string> host;
    std::optional<std::string> range;
    std::optional<std::string> if_range;
    // X-Forwarded-For, several lines joined with ", " in their order; heeded only from a
    // trusted proxy.
    std::optional<std::string> forwarded_for;
    std::optional<std::string> forwarded_proto; // X-Forwarded-Proto, the last one given
    bool has_body = false;   // a Content-Length other than 0, or a Transfer-Encoding
    bool keep_alive = false; // the connection may carry another request after the answer
};

struct HeadVerdict {
    int status = 0;          // 0: acceptable; else the status to answer before closing
    std::string_view reason; // why not, for the answer's body
    RequestHead head;
};

// Where the head that bytes begin with ends (just after the CR LF CR LF that closes it), the
// search resumed at from (a previous call's bytes.size()). A line end that is not CR LF ends
// the search at once, so that read_head refuses the head without waiting for more bytes.
// 0: not complete yet.
std::size_t head_end(std::string_view bytes, std::size_t from = 0);

// The head from its request line to the empty line that ends it (CR LF CR LF included).
HeadVerdict read_head(std::string_view head);

// The origin form of a request target: "http://host:port/path?query" (any letter case in the
// scheme) gives "/path?query", a target without a scheme is itself.
std::string_view origin_form(std::string_view target);

// Whether a Host value may stand in the addresses handed out: host[:port] of letters, digits,
// ".", "-", ":" and the brackets of an IPv6 address.
bool plain_authority(std::string_view host);

} // namespace quillmoor::share
