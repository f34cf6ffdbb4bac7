/*
 * Records an answer's ETag and Last-Modified from its header lines and compares them, so that
 * answers from different versions of the file can be told apart.
 */
#include "download/answer_identity.h"

#include "download/block_request.h"

namespace quillmoor {

namespace {

constexpr std::size_t longest_validator = 1024;

void keep(std::string& field, std::string_view value) {
    // Values are trimmed and cut to 1024 bytes, which bounds what a single header line can store.
    field.assign(trim_header_text(value).substr(0, longest_validator));
}

} // namespace

void AnswerIdentity::take_header_line(std::string_view line) {
    if (header_name_is(line, "ETag")) {
        // The offsets 5 and 14 are the length of each header name plus its colon.
        keep(etag, line.substr(5));
    } else if (header_name_is(line, "Last-Modified")) {
        keep(last_modified, line.substr(14));
    }
}

bool same_version(const AnswerIdentity& first, const AnswerIdentity& later) {
    return first.etag == later.etag && first.last_modified == later.last_modified;
}

bool matches_version(std::optional<AnswerIdentity>& version, const AnswerIdentity& answer) {
    if (!version) {
        // The first answer seen sets the version, and later answers must match it exactly. An
        // answer with neither header matches only another answer without them.
        version = answer;
        return true;
    }
    return same_version(*version, answer);
}

} // namespace quillmoor
