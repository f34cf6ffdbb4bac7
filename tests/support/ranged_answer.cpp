/*
 * Serves content the way a file server with byte ranges would. requested_range reads
 * "bytes=FIRST-LAST" from the Range header. ranged_answer then sends the whole content with the
 * default status, a 206 slice with Content-Range, or a 416 when the start is at or past the end.
 */
#include "ranged_answer.h"

#include <algorithm>

namespace quillmoor::testing {

std::pair<std::int64_t, std::int64_t> requested_range(const RawRequest& request) {
    const std::string range = request.header("Range");
    // An absent Range header comes back as an empty string and fails this prefix test, as does any
    // other unit.
    if (range.rfind("bytes=", 0) != 0) {
        return {-1, -1};
    }
    const std::size_t dash = range.find('-');
    // For "bytes=100-199" the first number is substr(6, 3) = "100" and the last is the text after
    // the dash, "199".
    return {std::stoll(range.substr(6, dash - 6)), std::stoll(range.substr(dash + 1))};
}

RawAnswer ranged_answer(const RawRequest& request, const std::string& content) {
    const auto [first, asked_last] = requested_range(request);
    const auto total = static_cast<std::int64_t>(content.size());
    RawAnswer answer;
    if (first < 0) {
        answer.body = content;
        return answer;
    }
    // The last byte has index total - 1, so with 10 bytes of content a start of 10 is already past
    // the end.
    if (first >= total) {
        answer.status = 416;
        answer.reason = "Range Not Satisfiable";
        answer.headers = {{"Content-Range", "bytes */" + std::to_string(total)}};
        return answer;
    }
    // A last byte past the end is clipped: 10 bytes of content and "bytes=4-99" give "bytes
    // 4-9/10" and a 6-byte body.
    const std::int64_t last = std::min(asked_last, total - 1);
    answer.status = 206;
    answer.reason = "Partial Content";
    answer.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(last) + "/" + std::to_string(total)}};
    answer.body =
        content.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    return answer;
}

} // namespace quillmoor::testing
