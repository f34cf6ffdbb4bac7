// The check of a 206 answer's head in a transfer over several connections, as a table.
#include "download/common/answer_start.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(AnswerStart, EachRangeAgainstTheRequestAndWhatTheTransferKnows) {
    const std::int64_t unknown = -1;
    const struct {
        const char* content_range;
        std::int64_t first, end, known_total, local_length;
        BlockFault fault;
        std::int64_t last, total;
    } cases[] = {
        // As asked.
        {"bytes 0-99/1000", 0, 100, unknown, 0, BlockFault::none, 99, 1000},
        {"bytes 100-199/1000", 100, 200, 1000, 0, BlockFault::none, 199, 1000},
        {"bytes 100-199/*", 100, 200, unknown, 0, BlockFault::none, 199, unknown},
        // A shorter answer ends the file: where its stated total says, or where it ends.
        {"bytes 900-999/1000", 900, 1100, unknown, 0, BlockFault::none, 999, 1000},
        {"bytes 900-949/*", 900, 1100, unknown, 0, BlockFault::none, 949, 950},
        // Short of a file of stated length: a part of it, the rest asked for again.
        {"bytes 900-949/1000", 900, 1100, unknown, 0, BlockFault::none, 949, 1000},
        {"bytes 100-149/*", 100, 200, 1000, 0, BlockFault::wrong_range, 149, 150},
        // Not the bytes asked for.
        {"bytes 101-199/1000", 100, 200, unknown, 0, BlockFault::wrong_range, -1, -1},
        {"bytes 100-200/1000", 100, 200, unknown, 0, BlockFault::wrong_range, -1, -1},
        {"bytes */1000", 100, 200, unknown, 0, BlockFault::wrong_range, -1, -1},
        {"bytes 100-199", 100, 200, unknown, 0, BlockFault::wrong_range, -1, -1},
        {"", 100, 200, unknown, 0, BlockFault::length_unknown, -1, -1},
        // Against what the transfer knows: the total, one byte either side.
        {"bytes 100-199/1001", 100, 200, 1000, 0, BlockFault::file_changed, 199, 1001},
        {"bytes 100-199/999", 100, 200, 1000, 0, BlockFault::file_changed, 199, 999},
        {"bytes 900-999/*", 900, 1000, 1000, 0, BlockFault::none, 999, unknown},
        {"bytes 900-1000/*", 900, 1001, 1000, 0, BlockFault::wrong_range, 1000, unknown},
        // The local file is longer than the remote file: not a prefix of it.
        {"bytes 0-99/4999", 0, 100, unknown, 5000, BlockFault::local_file_differs, 99, 4999},
        {"bytes 0-99/5000", 0, 100, unknown, 5000, BlockFault::none, 99, 5000},
        {"bytes 4000-4998/*", 4000, 6000, unknown, 5000, BlockFault::local_file_differs, 4998,
         4999},
        {"bytes 4000-4999/*", 4000, 6000, unknown, 5000, BlockFault::none, 4999, 5000},
    };
    for (const auto& c : cases) {
        const AnswerStart got =
            check_answer_start(c.content_range, c.first, c.end, c.known_total, c.local_length);
        EXPECT_EQ(got.fault, c.fault) << c.content_range;
        if (c.last >= 0) {
            EXPECT_EQ(got.last, c.last) << c.content_range;
            EXPECT_EQ(got.total, c.total) << c.content_range;
        }
    }
}

} // namespace
} // namespace quillmoor
