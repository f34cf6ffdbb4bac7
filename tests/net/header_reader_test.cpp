// The one reader of answer header lines: which answer's fields it keeps, what each line is to it,
// and its byte bound over every answer of a request.
#include "net/header_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoor {
namespace {

using L = HeaderLine;

// One table row: its lines go to take one at a time, steps is what each call must return, and
// expected is the AnswerHead left after the last line.
struct ReaderCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<HeaderLine> steps;
    AnswerHead expected;
};

// Compares the AnswerHead field by field, tagging each failure with the row's name.
void expect_answer(const AnswerHead& got, const AnswerHead& want, const char* name) {
    EXPECT_EQ(got.status, want.status) << name;
    EXPECT_EQ(got.reason, want.reason) << name;
    EXPECT_EQ(got.etag, want.etag) << name;
    EXPECT_EQ(got.last_modified, want.last_modified) << name;
    EXPECT_EQ(got.content_range, want.content_range) << name;
    EXPECT_EQ(got.disposition, want.disposition) << name;
    EXPECT_EQ(got.has_location, want.has_location) << name;
    EXPECT_EQ(got.location, want.location) << name;
    EXPECT_EQ(got.raw, want.raw) << name;
}

TEST(HeaderReader, KeepsTheFieldsOfTheAnswerBeingRead) {
    const std::string date = "Sat, 12 Dec 2026 05:00:00 GMT";
    // The rows show that each status line starts a fresh answer, so a 1xx or 302 before the final
    // one leaves none of its fields. Location counts only while a redirect is the current answer,
    // and its first value wins, trimmed. The first non-empty Content-Range but the last ETag and
    // Last-Modified are kept. A validator past longest_validator is cut there, dropping a space at
    // the cut, while raw keeps the line whole with CRLF endings. Lines before a status line or
    // after an end are outside.
    const ReaderCase cases[] = {
        {"a 206 with every field",
         {"HTTP/1.1 206 Partial Content\r\n", "ETag: \"v1\"\r\n", "Last-Modified: " + date + "\r\n",
          "Content-Range: bytes 0-9/100\r\n", "Content-Disposition: attachment; filename=a\r\n",
          "\r\n"},
         {L::status, L::field, L::field, L::field, L::field, L::end},
         {206, "Partial Content", "\"v1\"", date, "bytes 0-9/100", "attachment; filename=a", false,
          "",
          "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nLast-Modified: " + date +
              "\r\nContent-Range: bytes 0-9/100\r\nContent-Disposition: attachment; "
              "filename=a\r\n"}},
        {"1xx then 200: the interim answer's fields are forgotten",
         {"HTTP/1.1 100 Continue\r\n", "ETag: \"early\"\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
          "Content-Length: 3\r\n", "\r\n"},
         {L::status, L::field, L::end, L::status, L::field, L::end},
         {200, "OK", "", "", "", "", false, "", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"}},
        {"302 with Location, then 206",
         {"HTTP/1.1 302 Found\r\n", "Location: http://127.0.0.1/b\r\n", "ETag: \"old\"\r\n", "\r\n",
          "HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-0/1\r\n", "\r\n"},
         {L::status, L::field, L::field, L::end, L::status, L::field, L::end},
         {206, "Partial Content", "", "", "bytes 0-0/1", "", false, "",
          "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/1\r\n"}},
        {"a redirect's Location while it is the answer being read",
         {"HTTP/1.1 301 Moved\r\n", "Location:  /first \r\n", "LOCATION: /second\r\n"},
         {L::status, L::field, L::field},
         {301, "Moved", "", "", "", "", true, "/first",
          "HTTP/1.1 301 Moved\r\nLocation:  /first \r\nLOCATION: /second\r\n"}},
        {"names in any case; the first Content-Range, the last validators",
         {"http/1.1 206 ok\n", "etag:   \"x y\" \r\n", "LAST-MODIFIED: " + date + "\r\n",
          "content-range: bytes 0-1/2\r\n", "CONTENT-RANGE: bytes 5-6/7\r\n", "ETag: \"z\"\r\n",
          "content-disposition: inline\r\n", "\n"},
         {L::status, L::field, L::field, L::field, L::field, L::field, L::field, L::end},
         {206, "ok", "\"z\"", date, "bytes 0-1/2", "inline", false, "",
          "http/1.1 206 ok\r\netag:   \"x y\" \r\nLAST-MODIFIED: " + date +
              "\r\ncontent-range: bytes 0-1/2\r\nCONTENT-RANGE: bytes 5-6/7\r\nETag: "
              "\"z\"\r\ncontent-disposition: inline\r\n"}},
        {"folded, odd and colon-less lines name nothing",
         {"HTTP/1.1 200 OK\r\n", " ETag: \"folded\"\r\n", "\tLocation: /x\r\n",
          "ETag \"no colon\"\r\n", "ETagged: no\r\n", ": no name\r\n", "   \r\n", "Location\r\n",
          "\r\n"},
         {L::status, L::field, L::field, L::field, L::field, L::field, L::field, L::field, L::end},
         {200, "OK", "", "", "", "", false, "",
          "HTTP/1.1 200 OK\r\n ETag: \"folded\"\r\n\tLocation: /x\r\nETag \"no colon\"\r\n"
          "ETagged: no\r\n: no name\r\n   \r\nLocation\r\n"}},
        {"bare CR and LF: lines before the status line and trailers are outside",
         {"ETag: \"stray\"\r\n", "HTTP/1.1 200 OK\r", "Content-Range: bytes 1-1/2\r\r\n", "\r",
          "ETag: \"trailer\"\r\n", "\n"},
         {L::outside, L::status, L::field, L::end, L::outside, L::outside},
         {200, "OK", "", "", "bytes 1-1/2", "", false, "",
          "HTTP/1.1 200 OK\r\nContent-Range: bytes 1-1/2\r\n"}},
        {"an empty value, and a validator cut at its bound",
         {"HTTP/1.1 206 \r\n", "ETag: " + std::string(5000, 'e') + "\r\n", "Last-Modified:\r\n",
          "Content-Range: \r\n", "Content-Range: bytes 0-0/1\r\n"},
         {L::status, L::field, L::field, L::field, L::field},
         {206, "", std::string(longest_validator, 'e'), "", "bytes 0-0/1", "", false, "",
          "HTTP/1.1 206 \r\nETag: " + std::string(5000, 'e') +
              "\r\nLast-Modified:\r\nContent-Range: \r\nContent-Range: bytes 0-0/1\r\n"}},
        // Found by fuzzing: the cut fell just after a space.
        {"a validator cut where a space falls ends without it",
         {"HTTP/1.1 206 OK\r\n",
          "Last-Modified: " + std::string(longest_validator - 1, 'm') + " tail\r\n"},
         {L::status, L::field},
         {206, "OK", "", std::string(longest_validator - 1, 'm'), "", "", false, "",
          "HTTP/1.1 206 OK\r\nLast-Modified: " + std::string(longest_validator - 1, 'm') +
              " tail\r\n"}},
    };
    for (const ReaderCase& c : cases) {
        // A bound of 0 sets no limit here, as the 5000-byte line and the false over_bound show,
        // and true asks the reader to keep raw, which a default reader leaves empty.
        HeaderReader reader(0, true);
        std::vector<HeaderLine> steps;
        // Each line goes in whole, ending included, the way curl hands header lines to its header
        // callback.
        for (const std::string& line : c.lines) {
            steps.push_back(reader.take(line));
        }
        EXPECT_EQ(steps, c.steps) << c.name;
        expect_answer(reader.answer(), c.expected, c.name);
        EXPECT_FALSE(reader.over_bound()) << c.name;
    }
}

// A status line is taken as status and sets answered() even when its code is refused. The code
// must be three digits from 100 up, right after one space, or it reads as 0. With two spaces no
// code is found, and "416 x" becomes the reason.
TEST(HeaderReader, ReadsStatusLines) {
    struct Case {
        const char* line;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\n", 404, "Not Found"},
        {"HTTP/1.0 200\r\n", 200, ""},
        {"HTTP/1.1 206  Partial  Content \r\n", 206, "Partial  Content"},
        {"HTTP/1.1  416 x\n", 416, "416 x"},
        {"HTTP/2 200\r\n", 200, ""},
        {"HTTP/1.1 20 Short\r\n", 0, "Short"},
        {"HTTP/1.1 2060 Long\r\n", 0, "Long"},
        {"HTTP/1.1 099 Low\r\n", 0, "Low"},
        {"HTTP/1.1 abc\r\n", 0, ""},
        {"HTTP/1.1\r\n", 0, ""},
    };
    // A fresh reader per row, so one row's answer never carries into the next.
    for (const Case& c : cases) {
        HeaderReader reader;
        EXPECT_EQ(reader.take(c.line), HeaderLine::status) << c.line;
        EXPECT_EQ(reader.answer().status, c.status) << c.line;
        EXPECT_EQ(reader.answer().reason, c.reason) << c.line;
        EXPECT_TRUE(reader.answered());
    }
    // A line that does not begin exactly with "HTTP/" is outside and leaves answered() false.
    HeaderReader reader;
    EXPECT_EQ(reader.take("HTTPS/1.1 200 OK\r\n"), HeaderLine::outside);
    EXPECT_EQ(reader.take(" HTTP/1.1 200 OK\r\n"), HeaderLine::outside);
    EXPECT_FALSE(reader.answered());
}

// The bound counts every answer of a request: a redirect's header and the final one's together.
TEST(HeaderReader, BoundsTheBytesOfEveryAnswer) {
    const std::string status = "HTTP/1.1 302 Found\r\n"; // 20 bytes
    const std::string location = "Location: /b\r\n";     // 14 bytes
    // Bound 56 is 20 + 14 + 2 for the redirect plus 20 more. The 17-byte "HTTP/1.1 200 OK\r\n"
    // brings the count to 53, leaving 3.
    HeaderReader reader(20 + 14 + 2 + 20, true);
    EXPECT_EQ(reader.take(status), HeaderLine::status);
    EXPECT_EQ(reader.take(location), HeaderLine::field);
    EXPECT_EQ(reader.take("\r\n"), HeaderLine::end);
    EXPECT_EQ(reader.take("HTTP/1.1 200 OK\r\n"), HeaderLine::status);
    EXPECT_EQ(reader.bytes(), 53u);
    // Three bytes are left: a four-byte line is not taken and changes nothing.
    EXPECT_EQ(reader.take("A:b\n"), HeaderLine::over_bound);
    EXPECT_TRUE(reader.over_bound());
    EXPECT_EQ(reader.bytes(), 53u);
    EXPECT_EQ(reader.answer().raw, "HTTP/1.1 200 OK\r\n");
    // A refusal does not close the reader: the three-byte "A:\n" still fits and is taken, filling
    // the bound exactly at 56.
    EXPECT_EQ(reader.take("A:\n"), HeaderLine::field);
    EXPECT_EQ(reader.bytes(), 56u);

    // A new request starts from nothing, with the same bound.
    reader.reset();
    // reset clears the count, the flag, the answer and raw but keeps the bound, so 57 bytes, one
    // past 56, are refused at once.
    EXPECT_FALSE(reader.over_bound());
    EXPECT_FALSE(reader.answered());
    EXPECT_EQ(reader.bytes(), 0u);
    EXPECT_EQ(reader.answer().raw, "");
    EXPECT_EQ(reader.take(std::string(57, 'x')), HeaderLine::over_bound);

    // A default reader has no bound, so a field of over a mebibyte is taken.
    HeaderReader unbounded;
    EXPECT_EQ(unbounded.take("HTTP/1.1 200 OK\r\n"), HeaderLine::status);
    EXPECT_EQ(unbounded.take("X: " + std::string(1 << 20, 'x') + "\r\n"), HeaderLine::field);
    EXPECT_EQ(unbounded.answer().raw, ""); // not kept unless asked for
}

// header_name_is needs the name in any case with the colon straight after it. trim_header_text
// strips spaces, tabs, CR and LF from both ends. reason_phrase_of is empty when no reason follows.
TEST(HeaderReader, Helpers) {
    EXPECT_TRUE(header_name_is("etag: x", "ETag"));
    EXPECT_FALSE(header_name_is("ETag", "ETag"));
    EXPECT_FALSE(header_name_is("ETag :x", "ETag"));
    EXPECT_FALSE(header_name_is("ETagX: x", "ETag"));
    EXPECT_EQ(trim_header_text(" \t a b \t\r\n"), "a b");
    EXPECT_EQ(trim_header_text(" \r\n"), "");
    EXPECT_EQ(reason_phrase_of("HTTP/1.1 200"), "");
    EXPECT_EQ(reason_phrase_of("HTTP/1.1"), "");
}

} // namespace
} // namespace quillmoor
