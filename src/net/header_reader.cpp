/*
 * Reads an HTTP answer's header lines one at a time, as libcurl hands them over, says what each
 * line was and fills an AnswerHead for the latest answer. take counts every line's bytes against
 * one bound that covers all answers of a request. A status line starts a fresh AnswerHead, lines
 * before the first status line or after the ending empty line are left alone, and lines in between
 * fill the known fields. reset must run between requests, because the byte count and the flags
 * carry over until then.
 */
#include "net/header_reader.h"

#include "text/ascii.h"

namespace quillmoor {

namespace {

// Strips every trailing CR and LF, so "ETag: x\r\n" becomes "ETag: x" and a bare "\r\n" becomes
// empty, which take reads as the header's end.
std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// The value of a line already known to name name.
std::string_view value_of(std::string_view line, std::string_view name) {
    // Skips the name and its colon; the caller has checked header_name_is, which guarantees line
    // is longer than name, so the start is in range.
    return trim_header_text(line.substr(name.size() + 1));
}

// Empties every field but keeps the strings' room, so that a reader kept from request to request
// allocates nothing once it has grown.
void forget(AnswerHead& answer) {
    // Each string is cleared rather than replaced, which keeps its capacity.
    answer.status = 0;
    answer.reason.clear();
    answer.etag.clear();
    answer.last_modified.clear();
    answer.content_range.clear();
    answer.disposition.clear();
    answer.has_location = false;
    answer.location.clear();
    answer.raw.clear();
}

} // namespace

void HeaderReader::reset() {
    forget(answer_);
    answered_ = false;
    ended_ = false;
    bytes_ = 0;
    over_bound_ = false;
}

HeaderLine HeaderReader::take(std::string_view line) {
    // The test subtracts instead of adding, so it cannot overflow, and bytes_ never passes bound_
    // because a refused line is never counted; with bound 100 and bytes_ 90, an 11-byte line is
    // refused and bytes_ stays 90.
    if (bound_ != 0 && line.size() > bound_ - bytes_) {
        over_bound_ = true;
        return HeaderLine::over_bound;
    }
    // Counted before the line is classified, so status lines, trailers and lines outside any
    // header all draw on the bound.
    bytes_ += line.size();
    const std::string_view text = without_line_end(line);
    if (is_status_line(line)) {
        // A new answer: after a redirect, an interim 1xx answer or a proxy's reply.
        forget(answer_);
        answer_.status = status_code_of(line);
        answer_.reason.assign(reason_phrase_of(line));
        if (keep_raw_) {
            answer_.raw.assign(text);
            answer_.raw += "\r\n";
        }
        answered_ = true;
        ended_ = false;
        return HeaderLine::status;
    }
    // Lines before any status line, or after this answer's empty line (trailers), change nothing.
    if (!answered_ || ended_) {
        return HeaderLine::outside;
    }
    if (text.empty()) {
        ended_ = true;
        return HeaderLine::end;
    }
    if (keep_raw_) {
        answer_.raw += text;
        answer_.raw += "\r\n";
    }
    // The value is cut at longest_validator and then trimmed again, because the cut can leave
    // blanks at the new end.
    if (header_name_is(line, "ETag")) {
        answer_.etag.assign(trim_header_text(value_of(line, "ETag").substr(0, longest_validator)));
    } else if (header_name_is(line, "Last-Modified")) {
        // A cut value loses the blanks the cut leaves at its end, as every field has none.
        answer_.last_modified.assign(
            trim_header_text(value_of(line, "Last-Modified").substr(0, longest_validator)));
    } else if (header_name_is(line, "Content-Range")) {
        // Only the first Content-Range of an answer is kept, and later ones are ignored.
        if (answer_.content_range.empty()) {
            answer_.content_range.assign(value_of(line, "Content-Range"));
        }
    } else if (header_name_is(line, "Content-Disposition")) {
        answer_.disposition.assign(value_of(line, "Content-Disposition"));
    } else if (header_name_is(line, "Location")) {
        // The first Location's value is kept, while has_location is set for every Location line.
        if (!answer_.has_location) {
            answer_.location.assign(value_of(line, "Location"));
        }
        answer_.has_location = true;
    }
    return HeaderLine::field;
}

bool header_name_is(std::string_view line, std::string_view name) {
    // The size test makes the colon index valid, and the colon must follow the name at once, so
    // "ETag : x" does not match "ETag".
    return line.size() > name.size() && line[name.size()] == ':' &&
           starts_with_ignoring_ascii_case(line, name);
}

std::string_view trim_header_text(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view reason_phrase_of(std::string_view status_line) {
    // The code starts after the first space and the reason after the second; "HTTP/1.1 404 Not
    // Found" gives "Not Found", and "HTTP/2 200" has no second space, so its reason is empty.
    const std::size_t code = status_line.find(' ');
    if (code == std::string_view::npos) {
        return {};
    }
    const std::size_t reason = status_line.find(' ', code + 1);
    if (reason == std::string_view::npos) {
        return {};
    }
    return trim_header_text(status_line.substr(reason + 1));
}

int status_code_of(std::string_view status_line) {
    std::size_t at = status_line.find(' ');
    if (at == std::string_view::npos) {
        return 0;
    }
    // Any run of spaces before the code is skipped.
    while (at < status_line.size() && status_line[at] == ' ') {
        ++at;
    }
    int code = 0;
    int digits = 0;
    while (at < status_line.size() && is_ascii_digit(status_line[at])) {
        // A fourth digit rejects the line, so "HTTP/1.1 2000" gives 0, and "HTTP/1.1 099" gives 0
        // through the 100 floor.
        if (++digits > 3) {
            return 0;
        }
        code = code * 10 + (status_line[at] - '0');
        ++at;
    }
    return digits == 3 && code >= 100 ? code : 0;
}

bool is_status_line(std::string_view line) {
    return starts_with_ignoring_ascii_case(line, "HTTP/");
}

} // namespace quillmoor
