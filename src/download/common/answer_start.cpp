#include "download/common/answer_start.h"

#include "download/common/content_range.h"

#include <optional>

namespace quillmoor {

AnswerStart check_answer_start(std::string_view content_range, std::int64_t first, std::int64_t end,
                               std::int64_t known_total, std::int64_t local_length) {
    AnswerStart out;
    if (content_range.empty()) {
        out.fault = BlockFault::length_unknown;
        return out;
    }
    const std::optional<ContentRange> cr = parse_content_range(content_range);
    if (!cr || cr->unsatisfied || cr->first != first || cr->last >= end) {
        out.fault = BlockFault::wrong_range;
        return out;
    }
    out.last = cr->last;
    out.total = cr->total;
    if (known_total >= 0 && cr->total >= 0 && cr->total != known_total) {
        out.fault = BlockFault::file_changed;
    } else if (known_total >= 0 && cr->last >= known_total) {
        out.fault = BlockFault::wrong_range; // "*" for a total, and bytes past the known one
    } else if (cr->total >= 0 && cr->total < local_length) {
        out.fault = BlockFault::local_file_differs;
    } else if (cr->last + 1 < end && cr->total < 0) {
        // Shorter than asked, of a file of unstated length: it ends the file, which must agree
        // with a total known before.
        const std::int64_t file_end = cr->last + 1;
        if (known_total >= 0) {
            out.fault = BlockFault::wrong_range;
        } else if (file_end < local_length) {
            out.fault = BlockFault::local_file_differs;
        }
        out.total = file_end;
    }
    // Shorter than asked of a file of stated length: a part of it, as one connection takes it;
    // what came is kept and the rest asked again.
    return out;
}

} // namespace quillmoor
