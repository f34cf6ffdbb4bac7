// The request heads quillmoor-share accepts, as a table: framing that two parties could read
// differently is refused; sound heads give their fields.
#include "share/request_head.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmoor::share;
using namespace std::string_literals;

namespace {

// Prefixed to every head in FramingRules, so the cases differ only in their header lines.
constexpr const char* get_line = "GET /d/x HTTP/1.1\r\n";

// Status 0 means accepted, 400 refused. The same Content-Length twice passes even with the name in
// another case, while two different lengths, a length with chunked, signs, lists, hex, empty or
// 20-digit lengths are refused. Every folded line is refused, as are NUL, a lone CR or LF, other
// control bytes, a blank before the colon, non-token names, and a missing, doubled Host or Range.
TEST(RequestHead, FramingRules) {
    const struct {
        const char* what;
        std::string head;
        int status;
    } cases[] = {
        {"plain", "Host: a\r\n", 0},
        {"value with inner blanks and a tab", "Host: a\r\nX-Note: a b\tc \r\n", 0},
        {"no blank after the colon", "Host:a\r\n", 0},
        {"bytes above 0x7F in a value", "Host: a\r\nX-Name: \xE5\xBF\xAB\r\n", 0},
        {"the same length twice", "Host: a\r\nContent-Length: 0\r\ncontent-length: 0\r\n", 0},
        {"a folded Content-Length", "Host: a\r\nContent-Length:\r\n 142\r\n", 400},
        {"a length folded after 0", "Host: a\r\nContent-Length: 0\r\n 142\r\n", 400},
        {"a folded ordinary header", "Host: a\r\nX-Note: a\r\n\tb\r\n", 400},
        {"a folded first header", " Host: a\r\n", 400},
        {"a NUL in a length",
         "Host: a\r\nContent-Length: 0\0"s
         "142\r\n",
         400},
        {"a NUL in a value", "Host: x\0y\r\n"s, 400},
        {"a NUL in a name", "Host: a\r\nX-N\0ote: ab\r\n"s, 400},
        {"a CR alone in a value", "Host: a\r\nX-Note: a\rb\r\n", 400},
        {"an LF alone in a value", "Host: a\r\nX-Note: a\nb\r\n", 400},
        {"a line ended by LF alone", "Host: a\nX-Note: b\r\n", 400},
        {"another control byte in a value",
         "Host: a\r\nX-Note: a\x01"
         "b\r\n",
         400},
        {"a blank before the colon", "Host: a\r\nContent-Length : 5\r\n", 400},
        {"a name that is no token", "Host: a\r\nX(y): b\r\n", 400},
        {"no colon", "Host: a\r\nno colon here\r\n", 400},
        {"two different lengths", "Host: a\r\nContent-Length: 0\r\nContent-Length: 45\r\n", 400},
        {"a signed length", "Host: a\r\nContent-Length: +0\r\n", 400},
        {"a list as length", "Host: a\r\nContent-Length: 0, 0\r\n", 400},
        {"a length in hex", "Host: a\r\nContent-Length: 0x0\r\n", 400},
        {"an empty length", "Host: a\r\nContent-Length: \r\n", 400},
        {"a length of 20 digits", "Host: a\r\nContent-Length: 00000000000000000000\r\n", 400},
        {"a length and chunks", "Host: a\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n",
         400},
        {"no Host", "Accept: */*\r\n", 400},
        {"two Hosts", "Host: a\r\nHost: b\r\n", 400},
        {"two Ranges", "Host: a\r\nRange: bytes=0-1\r\nRange: bytes=5-9\r\n", 400},
    };
    for (const auto& c : cases) {
        // Each case is closed by the empty line that ends a head.
        const std::string head = get_line + c.head + "\r\n";
        EXPECT_EQ(read_head(head).status, c.status) << c.what;
        // The end of the head is found where the rules can judge it, never past a bad line end.
        const std::size_t end = head_end(head);
        ASSERT_NE(end, 0u) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(end, head.size()) << c.what;
        } else {
            EXPECT_NE(read_head(head.substr(0, end)).status, 0) << c.what;
        }
    }
}

// Only HTTP/1.x with one minor digit is accepted. Another major version gets 505, while a
// lower-case version, a second blank, a missing version, a non-token method or a DEL byte in the
// target get 400. The method is not limited here: DELETE parses like GET.
TEST(RequestHead, RequestLines) {
    const struct {
        std::string line;
        int status;
        const char* method;
        const char* target;
        int minor;
    } cases[] = {
        {"GET /d/x HTTP/1.1", 0, "GET", "/d/x", 1},
        {"HEAD http://a/d/x?y=1 HTTP/1.1", 0, "HEAD", "http://a/d/x?y=1", 1},
        {"DELETE /x HTTP/1.1", 0, "DELETE", "/x", 1},
        {"GET /x HTTP/1.0", 0, "GET", "/x", 0},
        {"GET /x HTTP/2.0", 505, "", "", 0},
        {"GET /x HTTP/1.10", 400, "", "", 0},
        {"GET /x http/1.1", 400, "", "", 0},
        {"GET  /x HTTP/1.1", 400, "", "", 0},
        {"GET /x", 400, "", "", 0},
        {"G(T /x HTTP/1.1", 400, "", "", 0},
        {"GET /a\x7f HTTP/1.1", 400, "", "", 0},
    };
    for (const auto& c : cases) {
        // A Host line is added because every accepted 1.1 head in FramingRules has one.
        const HeadVerdict verdict = read_head(c.line + "\r\nHost: a\r\n\r\n");
        EXPECT_EQ(verdict.status, c.status) << c.line;
        if (c.status == 0) {
            EXPECT_EQ(verdict.head.method, c.method) << c.line;
            EXPECT_EQ(verdict.head.target, c.target) << c.line;
            EXPECT_EQ(verdict.head.minor, c.minor) << c.line;
        }
    }
}

// With 1.1, keep_alive is on unless Connection lists close, in any case and anywhere in the list;
// with 1.0 it is off unless keep-alive is named. has_body is set by a nonzero length or by
// chunked, and "000" counts as zero.
TEST(RequestHead, FieldsOfASoundHead) {
    const struct {
        std::string head;
        bool body;
        bool keep_alive;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", false, true},
        {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nHost: a\r\nConnection: TE, close\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, true},
        {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 000\r\n\r\n", false, true},
        {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\n\r\n", true, true},
        {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", true, true},
    };
    for (const auto& c : cases) {
        const HeadVerdict verdict = read_head(c.head);
        ASSERT_EQ(verdict.status, 0) << c.head;
        EXPECT_EQ(verdict.head.has_body, c.body) << c.head;
        EXPECT_EQ(verdict.head.keep_alive, c.keep_alive) << c.head;
    }
    // Names match in any case, and the Host value loses its surrounding blanks (two before, one
    // after).
    const HeadVerdict ranged = read_head(
        "GET / HTTP/1.1\r\nhost:  [::1]:80 \r\nRANGE: bytes=0-9\r\nIf-Range: \"e\"\r\n\r\n");
    ASSERT_EQ(ranged.status, 0);
    EXPECT_EQ(ranged.head.host.value_or(""), "[::1]:80");
    EXPECT_EQ(ranged.head.range.value_or(""), "bytes=0-9");
    EXPECT_EQ(ranged.head.if_range.value_or(""), "\"e\"");
    // X-Forwarded-For lines joined in their order; X-Forwarded-Proto the last one.
    const HeadVerdict forwarded = read_head(
        "GET / HTTP/1.1\r\nHost: a\r\nX-Forwarded-For: 1.1.1.1, 2.2.2.2\r\n"
        "x-forwarded-for: 3.3.3.3\r\nX-Forwarded-Proto: http\r\nX-Forwarded-Proto: https\r\n\r\n");
    ASSERT_EQ(forwarded.status, 0);
    EXPECT_EQ(forwarded.head.forwarded_for.value_or(""), "1.1.1.1, 2.2.2.2, 3.3.3.3");
    EXPECT_EQ(forwarded.head.forwarded_proto.value_or(""), "https");
}

TEST(RequestHead, HeadEndIsFoundAcrossPieces) {
    const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next";
    std::string got;
    std::size_t end = 0;
    // Bytes arrive one at a time. Each search restarts three bytes before what was already
    // scanned, so a blank line split across pieces is still found. The end returned is where the
    // next request begins.
    for (std::size_t i = 0; i < head.size() && end == 0; ++i) {
        const std::size_t scanned = got.size();
        got += head[i];
        end = head_end(got, scanned >= 3 ? scanned - 3 : 0);
    }
    EXPECT_EQ(end, head.find("GET /next"));
    // A head that has not reached its blank line has no end yet.
    EXPECT_EQ(head_end("GET / HTTP/1.1\r\nHost: a\r\n"), 0u);
    // A request line without a version (HTTP/0.9) is a head of its own, refused at once.
    for (const std::string line : {"GET /\r\n", "GET\r\n", "GET /x\r\nHost: a\r\n"}) {
        const std::size_t at = head_end(line);
        EXPECT_EQ(at, line.find('\n') + 1) << line;
        EXPECT_EQ(read_head(line.substr(0, at)).status, 400) << line;
    }
    EXPECT_EQ(head_end("GET /"), 0u);
}

// Here the search resumes exactly at the previous size, with no overlap. In "GET / HTTP/1\r.0" the
// CR sits at offset 12, and the end, 13, is fixed once "." shows it is bare. Likewise 24 follows
// the CR in "Host: a\rb". A versioned line ended by LF alone ends at 15.
TEST(RequestHead, HeadEndResumedAtThePreviousSize) {
    // Bytes that arrive one at a time, each search resumed at the size the previous one saw:
    // the end is where a search of all the bytes finds it. A bare CR that ended one piece ends
    // the search once its next byte is there (fuzz target request_head).
    const struct {
        std::string bytes;
        std::size_t end;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next", 27},
        {"GET / HTTP/1\r.0\r\n", 13},
        {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", 24},
        {"GET / HTTP/1.1\n", 15},
    };
    for (const auto& c : cases) {
        std::string got;
        std::size_t end = 0;
        for (std::size_t i = 0; i < c.bytes.size() && end == 0; ++i) {
            const std::size_t previous = got.size();
            got += c.bytes[i];
            end = head_end(got, previous);
        }
        EXPECT_EQ(end, c.end) << c.bytes;
        EXPECT_EQ(head_end(c.bytes), c.end) << c.bytes;
    }
}

// http and https targets, scheme in any case, lose their scheme and authority. A target with no
// path becomes "/", or keeps just its query ("?q"), and other schemes are returned unchanged.
// plain_authority takes a host with an optional port, or a bracketed IPv6 address. It refuses
// empty text, blanks, slashes, quotes, "@", backslashes and bytes above 0x7F.
TEST(RequestHead, OriginFormAndAuthority) {
    const struct {
        const char* target;
        const char* origin;
    } forms[] = {
        {"/d/x?y", "/d/x?y"},
        {"http://127.0.0.1/d/x", "/d/x"},
        {"HTTPS://Example.COM:8080/baidu/?url=a", "/baidu/?url=a"},
        {"http://host", "/"},
        {"http://host?q", "?q"},
        {"ftp://host/x", "ftp://host/x"},
    };
    for (const auto& f : forms) {
        EXPECT_EQ(origin_form(f.target), f.origin) << f.target;
    }
    for (const char* plain : {"127.0.0.1:18936", "[::1]:80", "share.example", "a-b.c"}) {
        EXPECT_TRUE(plain_authority(plain)) << plain;
    }
    for (const char* odd : {"", "a b", "a/b", "a\"b", "x@y", "a\\b", "\xE5\xBF\xAB"}) {
        EXPECT_FALSE(plain_authority(odd)) << odd;
    }
}

} // namespace
