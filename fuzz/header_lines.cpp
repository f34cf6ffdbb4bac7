// A download server's header lines as libcurl hands them to the one header reader (one line at a
// time, each up to and including its LF): the status line's code and reason phrase,
// Content-Range, the validators (ETag, Last-Modified), Content-Disposition, Location, the raw
// block and the byte bound.
#include "download/common/answer_identity.h"
#include "download/common/block_checks.h"
#include "download/common/content_range.h"
#include "fuzz_check.h"
#include "net/content_disposition.h"
#include "net/header_reader.h"
#include "text/ascii.h"

#include <string>

using namespace quillmoor;

namespace {

bool trimmed(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t';
    };
    return s.empty() ||
           (!blank(s.front()) && !blank(s.back()) && s.back() != '\r' && s.back() != '\n');
}

std::string_view value_of(std::string_view line, std::string_view name) {
    const std::string_view value = trim_header_text(line.substr(name.size() + 1));
    FUZZ_CHECK(fuzz::lies_within(value, line) && trimmed(value));
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::bytes_of(data, size);
    // A bound that the larger inputs pass.
    HeaderReader reader(2048, true);
    std::optional<AnswerIdentity> version;
    std::size_t answer_bytes = 0; // taken since the answer's status line
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size() - 1);
        const std::string_view line = rest.substr(0, end + 1);
        rest.remove_prefix(end + 1);

        const std::size_t before = reader.bytes();
        const HeaderLine step = reader.take(line);
        const AnswerHead& answer = reader.answer();
        if (step == HeaderLine::over_bound) {
            FUZZ_CHECK(reader.over_bound() && reader.bytes() == before &&
                       before + line.size() > 2048);
            continue;
        }
        FUZZ_CHECK(reader.bytes() == before + line.size() && reader.bytes() <= 2048);
        answer_bytes = step == HeaderLine::status ? line.size() : answer_bytes + line.size();
        // Each kept line loses its line end and gains CRLF: at most two bytes more per line.
        FUZZ_CHECK(answer.raw.size() <= 3 * answer_bytes);
        FUZZ_CHECK(answer.status == 0 || (answer.status >= 100 && answer.status <= 999));
        FUZZ_CHECK(trimmed(answer.reason) && trimmed(answer.etag) &&
                   trimmed(answer.last_modified) && trimmed(answer.content_range) &&
                   trimmed(answer.disposition) && trimmed(answer.location));
        FUZZ_CHECK(answer.location.empty() || answer.has_location);

        if (step == HeaderLine::status) {
            FUZZ_CHECK(is_status_line(line) && reader.answered() && !reader.header_ended());
            const std::string_view reason = reason_phrase_of(line);
            FUZZ_CHECK(fuzz::lies_within(reason, line) && trimmed(reason));
            FUZZ_CHECK(answer.reason == reason && answer.status == status_code_of(line));
            const Text shown = shown_reason_phrase(206, reason);
            // 256 bytes of the phrase at most, each shown in at most 4 (an escape such as \x1b, or
            // GB18030's 4-byte form of U+FFFD for a byte that is no character).
            FUZZ_CHECK(shown.size() <= 4 + 4 * 256);
            for (const char c : shown) {
                const auto b = static_cast<unsigned char>(c);
                FUZZ_CHECK(b >= 0x20 && b != 0x7F);
            }
            continue;
        }
        FUZZ_CHECK(step != HeaderLine::end || reader.header_ended());
        for (const std::string_view name :
             {"Content-Range", "ETag", "Last-Modified", "Content-Disposition", "Location"}) {
            if (!header_name_is(line, name)) {
                continue;
            }
            FUZZ_CHECK(starts_with_ignoring_ascii_case(line, name) && line[name.size()] == ':');
            const std::string_view value = value_of(line, name);
            if (name == "Content-Range") {
                (void)parse_content_range(value);
            } else if (name == "Content-Disposition") {
                const auto file_name = disposition_file_name(value);
                FUZZ_CHECK(!file_name || value.size() <= longest_disposition);
                FUZZ_CHECK(step != HeaderLine::field || answer.disposition == value);
            }
        }
        (void)parse_content_range(answer.content_range);
        const AnswerIdentity identity = identity_of(answer);
        FUZZ_CHECK(identity.etag.size() <= 1024 && identity.last_modified.size() <= 1024);
        FUZZ_CHECK(same_version(identity, identity));
        const bool first = !version;
        const bool matches = matches_version(version, identity);
        FUZZ_CHECK(version && (first ? matches : matches == same_version(*version, identity)));
    }
    return 0;
}
