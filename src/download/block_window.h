// The blocks of a transfer over several connections: which block each connection asks for
// next, and the bytes that arrived early, held until every block before them has arrived, so
// that the local file only ever grows by the next bytes of the remote file.
#pragma once

#include "text/text.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>

namespace quillmoor {

class BlockWindow {
public:
    struct Block {
        std::int64_t first = 0;
        std::int64_t size = 0;
        int failures = 0;               // passing failures so far
        int failed_on = -1;             // the connection of the last failure; -1 for none
        std::int64_t not_before_ms = 0; // asked again no earlier than this
    };

    static constexpr std::int64_t unknown_total = std::numeric_limits<std::int64_t>::max();

    // Blocks of block_size bytes (the last one shorter) from start up to total (unknown_total
    // while the server has not said it; the caller then keeps one block in flight). At most
    // window_bytes of the file past the write position are asked for or held at a time, so
    // memory stays bounded while the block at the write position is slow.
    BlockWindow(std::int64_t start, std::int64_t total, std::int64_t block_size,
                std::int64_t window_bytes);

    // The next block for connection to ask for at now_ms: one given back (not to the connection
    // it failed on, unless alone is true), else the next one never asked for. Nothing when
    // every block is asked for or the window is full.
    std::optional<Block> take(int connection, bool alone, std::int64_t now_ms);
    // A block whose request failed for a passing reason, to be asked again.
    void give_back(const Block& block);
    // The bytes of a block that arrived whole.
    void received(const Block& block, Bytes bytes);

    // The held bytes that continue the file at the write position, or null.
    const Bytes* next_in_order() const;
    // Drops what next_in_order() gave once it is written: the write position moves past it.
    void advance();

    // The end of the file, learned from a short block or a 416 answer at the write position.
    void set_total(std::int64_t total) { total_ = total; }

    std::int64_t written() const { return written_; }
    std::int64_t total() const { return total_; }
    bool complete() const { return written_ == total_; }
    // Blocks given back and not yet asked again.
    bool has_given_back() const { return !given_back_.empty(); }
    // Bytes held in memory, waiting for an earlier block.
    std::int64_t held_bytes() const { return held_bytes_; }

private:
    std::int64_t total_;
    std::int64_t block_size_;
    std::int64_t window_bytes_;
    std::int64_t written_;
    std::int64_t next_first_; // the first byte never asked for
    std::deque<Block> given_back_;
    std::map<std::int64_t, Bytes> held_;
    std::int64_t held_bytes_ = 0;
};

} // namespace quillmoor
