// The one reading of an HTTP answer's header lines as libcurl hands them over: status, reason,
// validators, Content-Range, Content-Disposition, Location and the raw block of the answer being
// read, with a byte bound over every answer of a request. Pure: no curl needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor {

// What the header of the answer being read has said so far.
struct AnswerHead {
    int status = 0;            // from the status line; 0 when it names no three-digit code
    std::string reason;        // the status line's reason phrase, trimmed
    std::string etag;          // the last ETag, trimmed, cut at longest_validator
    std::string last_modified; // the last Last-Modified, trimmed, cut at longest_validator
    std::string content_range; // the first Content-Range, trimmed
    std::string disposition;   // the last Content-Disposition, trimmed
    bool has_location = false; // whether a Location line came
    std::string location;      // the first Location's value, trimmed
    // The status line and every header line, each without its own line end and ended by
    // "\r\n"; the empty line that ends the header is not in it. Kept only when asked for.
    std::string raw;
};

// A validator longer than this is kept cut: two cut values still compare.
inline constexpr std::size_t longest_validator = 1024;

// What one line was to the reader.
enum class HeaderLine {
    status,     // a status line: a new answer begins, the previous one's fields are forgotten
    field,      // a line of the answer's header (read or not: any name, odd or folded lines)
    end,        // the empty line that ends the answer's header
    outside,    // before any status line, or after the end (a trailer): not part of the header
    over_bound, // taking it would pass the byte bound: the request must end here
};

class HeaderReader {
public:
    // bound: the most header bytes all answers of one request may take (redirects and interim
    // answers included); 0: none. keep_raw: whether AnswerHead::raw is kept.
    explicit HeaderReader(std::size_t bound = 0, bool keep_raw = false)
        : bound_(bound), keep_raw_(keep_raw) {}

    // Forgets everything read, for a new request; bound and keep_raw stay.
    void reset();
    void set_bound(std::size_t bound) { bound_ = bound; }

    // Takes one line as libcurl hands it over (up to and including its LF, when it has one). A
    // line that would pass the bound is not taken: nothing changes but over_bound().
    HeaderLine take(std::string_view line);

    // The answer being read (the last one, once the request has ended).
    const AnswerHead& answer() const { return answer_; }
    // Puts the status as libcurl read the last status line, for a user whose decisions must
    // follow curl's own reading.
    void set_status(int status) { answer_.status = status; }
    // Whether a status line has come in this request, and whether the latest answer's header has
    // ended.
    bool answered() const { return answered_; }
    bool header_ended() const { return ended_; }
    // Header bytes taken in this request, over every answer; whether a line passed the bound.
    std::size_t bytes() const { return bytes_; }
    bool over_bound() const { return over_bound_; }

private:
    std::size_t bound_;
    bool keep_raw_;
    AnswerHead answer_;
    bool answered_ = false;
    bool ended_ = false;
    std::size_t bytes_ = 0;
    bool over_bound_ = false;
};

// Whether a header line names the header name (any case), followed by its colon.
bool header_name_is(std::string_view line, std::string_view name);
// s without blanks in front and blanks or line ends behind.
std::string_view trim_header_text(std::string_view s);
// The reason phrase of a status line ("HTTP/1.1 404 Not Found": "Not Found"), trimmed; empty
// when there is none.
std::string_view reason_phrase_of(std::string_view status_line);
// The three-digit code of a status line ("HTTP/1.1 404 Not Found": 404); 0 when it names none.
int status_code_of(std::string_view status_line);
// Whether a line is a status line: it starts with "HTTP/" in any case, as libcurl takes it.
bool is_status_line(std::string_view line);

} // namespace quillmoor
