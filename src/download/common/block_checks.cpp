#include "download/common/block_checks.h"

#include "download/common/content_range.h"
#include "download/common/download_texts.h"
#include "text/codepage.h"
#include "text/shown_text.h"

#include <algorithm>
#include <cstring>

namespace quillmoor {

const Text& block_fault_message(BlockFault fault) {
    static const Text none;
    switch (fault) {
    case BlockFault::none:
        break;
    case BlockFault::wrong_range:
        return download_texts::wrong_range();
    case BlockFault::file_changed:
        return download_texts::remote_file_changed();
    case BlockFault::local_file_differs:
        return download_texts::local_file_differs();
    case BlockFault::length_unknown:
        return download_texts::length_unknown();
    }
    return none;
}

BlockRange first_block_range(std::int64_t local_length, std::int64_t block_size) {
    const std::int64_t length = std::max<std::int64_t>(local_length, 0);
    return {length - std::min(length, resume_check_bytes), length + block_size - 1};
}

CheckedBlock check_block(std::string_view content_range, std::size_t body_size,
                         const BlockRange& asked, std::int64_t known_total) {
    CheckedBlock block;
    if (content_range.empty()) {
        block.fault = BlockFault::length_unknown;
        return block;
    }
    const std::optional<ContentRange> cr = parse_content_range(content_range);
    if (!cr || cr->unsatisfied || cr->first != asked.first || cr->last > asked.last ||
        static_cast<std::uint64_t>(cr->last - cr->first + 1) != body_size) {
        block.fault = BlockFault::wrong_range;
        return block;
    }
    block.range = {cr->first, cr->last};
    block.total = cr->total;
    if (known_total >= 0 && cr->total >= 0 && cr->total != known_total) {
        block.fault = BlockFault::file_changed;
    } else if (known_total >= 0 && cr->last >= known_total) {
        block.fault = BlockFault::wrong_range; // "*" for a total, and bytes past the known one
    }
    return block;
}

BlockFault check_resume_overlap(const CheckedBlock& block, const std::uint8_t* body,
                                std::int64_t local_length, const Bytes& local_tail) {
    const std::int64_t overlap = local_length - block.range.first;
    if (overlap < 0 || static_cast<std::int64_t>(local_tail.size()) != overlap) {
        return BlockFault::wrong_range;
    }
    if (block.range.last + 1 < local_length || (block.total >= 0 && block.total < local_length)) {
        return BlockFault::local_file_differs;
    }
    if (overlap > 0 &&
        std::memcmp(body, local_tail.data(), static_cast<std::size_t>(overlap)) != 0) {
        return BlockFault::local_file_differs;
    }
    return BlockFault::none;
}

BlockFault check_unsatisfiable(std::string_view content_range, std::int64_t asked_first,
                               std::int64_t position, std::int64_t known_total, bool wrote) {
    const std::optional<ContentRange> cr = parse_content_range(content_range);
    if (cr && cr->unsatisfied && cr->total >= 0) {
        const std::int64_t stated = cr->total;
        if (known_total >= 0 && stated != known_total) {
            return BlockFault::file_changed;
        }
        if (stated < position) {
            return wrote ? BlockFault::file_changed : BlockFault::local_file_differs;
        }
        if (stated == position && asked_first == position) {
            return BlockFault::none;
        }
        return BlockFault::wrong_range; // refuses bytes that it says it has
    }
    // No usable total: no Content-Range, "bytes */*" or a value of another form.
    if (known_total >= 0) {
        return BlockFault::file_changed; // an earlier answer stated more than we hold
    }
    if (position == 0) {
        return BlockFault::length_unknown;
    }
    // Refused the resume check's bytes: the remote file ends before bytes the local file holds.
    if (asked_first < position) {
        return BlockFault::local_file_differs;
    }
    // A request for a block ahead of the bytes held: the bytes between are still missing.
    if (asked_first > position) {
        return BlockFault::wrong_range;
    }
    return BlockFault::none;
}

bool reached_end(std::int64_t position, std::int64_t known_total) {
    return known_total >= 0 && position == known_total;
}

Text shown_reason_phrase(int status, std::string_view reason) {
    constexpr std::size_t longest_reason = 256; // a reason phrase is a few words
    Text shown = std::to_string(status);
    if (reason.empty()) {
        return shown;
    }
    shown += ' ';
    // The rule for outside text, kept in code page 936 (GB18030 forms) like the message it
    // joins: its escapes are plain ASCII, so showing the message again changes nothing.
    shown += utf8_to_gb18030(shown_cp936_text(reason, longest_reason));
    return shown;
}

} // namespace quillmoor
