// The checks every transfer makes before a byte of an answer goes into the local file, and the
// rules that say when a transfer has reached the end of the remote file. Pure functions: the
// one-connection block loop uses them, and so can a transfer over several connections.
//
// Offsets and totals are 64-bit; a total of -1 means "not known" (none stated so far).
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmoor {

// How many of the local file's last bytes the first request of a resumed transfer asks for
// again. The answer must repeat them byte for byte before anything is appended: that proves the
// local file is a prefix of the remote file, at no extra request.
inline constexpr std::int64_t resume_check_bytes = 4096;

// How long the request for one block may take, in milliseconds for each byte of the block: the
// same for both transfers.
inline constexpr std::int64_t block_ms_per_byte = 10;

// Why an answer cannot be used; none: it can.
enum class BlockFault {
    none,
    wrong_range,        // 服务器返回的数据范围不正确！
    file_changed,       // 服务器上的文件已经改变，请重新下载！
    local_file_differs, // 本地文件与服务器上的文件不一致！
    length_unknown,     // 文件长度未知！
};

// The outcome message of fault, in code page 936; empty for none.
const Text& block_fault_message(BlockFault fault);

// A range of bytes, both ends included.
struct BlockRange {
    std::int64_t first = 0;
    std::int64_t last = -1;
};

// The range the first request of a transfer asks for when the local file holds local_length
// bytes: it begins up to resume_check_bytes before the end of the file (the resume check) and
// reaches block_size new bytes past it.
BlockRange first_block_range(std::int64_t local_length, std::int64_t block_size);

// A 206 answer, read and checked.
struct CheckedBlock {
    BlockFault fault = BlockFault::none;
    BlockRange range;        // the bytes the answer carries
    std::int64_t total = -1; // the total it states; -1 for "*"
};

// Checks a 206 answer to a request for asked: Content-Range present and readable, starting at
// asked.first and ending no later than asked.last, a body of exactly that many bytes, and a
// stated total that agrees with known_total (-1: none learned yet in this transfer); with "*"
// for a total, no byte at or past known_total.
CheckedBlock check_block(std::string_view content_range, std::size_t body_size,
                         const BlockRange& asked, std::int64_t known_total);

// The resume check. block (already through check_block, body its bytes) starts at or before
// local_length; the part of it below local_length must equal local_tail, the local file's bytes
// from block.range.first to its end, and the block must reach local_length. Otherwise
// local_file_differs: the local file is not a prefix of the remote file.
BlockFault check_resume_overlap(const CheckedBlock& block, const std::uint8_t* body,
                                std::int64_t local_length, const Bytes& local_tail);

// A 416 answer to a request from asked_first at position (the bytes the local file holds). It
// proves the end of the file only when the request began at position (a 416 for a block ahead
// says nothing of the bytes before it) and nothing in this transfer contradicts it: its stated
// total ("bytes */N") equals position and known_total, or it states no usable total, no total
// was learned in this transfer and position is above 0; and the request did not ask again for
// bytes the local file holds (the resume check): refusing those says the remote file is shorter
// than the local one, however it states it. none then; otherwise the fault that ends the
// transfer. wrote is whether this transfer has appended anything yet.
BlockFault check_unsatisfiable(std::string_view content_range, std::int64_t asked_first,
                               std::int64_t position, std::int64_t known_total, bool wrote);

// Whether a transfer at position is complete: a total is known and position reached it.
bool reached_end(std::int64_t position, std::int64_t known_total);

// position x 100 / total, truncated, for the progress and finish reports; 0 while no total is
// known (total 0 or below).
inline std::int32_t percent_of(std::int64_t position, std::int64_t total) {
    if (total <= 0) {
        return 0;
    }
    return static_cast<std::int32_t>(static_cast<double>(position) * 100.0 /
                                     static_cast<double>(total));
}

// A reason phrase made fit to show: its first 256 bytes shown by the rule of text/shown_text.h
// (controls and bidirectional controls escaped), and the status code in front so that no
// server text reads as one of our own outcome messages.
Text shown_reason_phrase(int status, std::string_view reason);

} // namespace quillmoor
