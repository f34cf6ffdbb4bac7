// The check of a 206 answer's head before any of its bytes is kept, for a transfer over several
// connections: the range it states against the request and what the transfer knows. Pure;
// beside the block checks, which make the same checks on a whole block.
#pragma once

#include "download/common/block_checks.h"

#include <cstdint>
#include <string_view>

namespace quillmoor {

struct AnswerStart {
    BlockFault fault = BlockFault::none;
    std::int64_t last = -1; // the last byte the answer brings
    // The total the answer makes known: the one it states, or its end when a shorter answer
    // than asked ends a file of unstated length; -1 for none.
    std::int64_t total = -1;
};

// content_range answers a request for the bytes [first, end). known_total is the transfer's
// (-1: none yet), local_length the bytes the local file held at the start: a remote file
// shorter than that means the local file is not a prefix of it.
AnswerStart check_answer_start(std::string_view content_range, std::int64_t first, std::int64_t end,
                               std::int64_t known_total, std::int64_t local_length);

} // namespace quillmoor
