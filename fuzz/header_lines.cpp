// A download server's header lines as libcurl hands them to the header callbacks (one line at a
// time, each up to and including its LF): the status line's reason phrase, Content-Range,
// the validators (ETag, Last-Modified) and Content-Disposition.
#include "download/answer_identity.h"
#include "download/block_checks.h"
#include "download/block_request.h"
#include "download/content_range.h"
#include "fuzz_check.h"
#include "net/content_disposition.h"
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
    AnswerIdentity identity;
    std::optional<AnswerIdentity> version;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size() - 1);
        const std::string_view line = rest.substr(0, end + 1);
        rest.remove_prefix(end + 1);

        if (line.starts_with("HTTP/")) {
            const std::string_view reason = reason_phrase_of(line);
            FUZZ_CHECK(fuzz::lies_within(reason, line) && trimmed(reason));
            const Text shown = shown_reason_phrase(206, reason);
            // 256 bytes of the phrase at most, each shown in at most 4 (an escape such as \x1b, or
            // GB18030's 4-byte form of U+FFFD for a byte that is no character).
            FUZZ_CHECK(shown.size() <= 4 + 4 * 256);
            for (const char c : shown) {
                const auto b = static_cast<unsigned char>(c);
                FUZZ_CHECK(b >= 0x20 && b != 0x7F);
            }
            identity = {};
            continue;
        }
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
            }
        }
        identity.take_header_line(line);
        FUZZ_CHECK(identity.etag.size() <= 1024 && identity.last_modified.size() <= 1024);
        FUZZ_CHECK(same_version(identity, identity));
        const bool first = !version;
        const bool matches = matches_version(version, identity);
        FUZZ_CHECK(version && (first ? matches : matches == same_version(*version, identity)));
    }
    return 0;
}
