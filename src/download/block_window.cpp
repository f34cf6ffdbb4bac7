/*
 * Hands out byte ranges to connections and reorders arrived blocks, so that the file is written
 * strictly in order. take first draws blocks that were given back, then fresh ranges, and stops
 * when the span from the write position would exceed the window. received stores whole blocks by
 * their first byte. next_in_order and advance release each block as the write position reaches it.
 */
#include "download/block_window.h"

#include <algorithm>

namespace quillmoor {

BlockWindow::BlockWindow(std::int64_t start, std::int64_t total, std::int64_t block_size,
                         std::int64_t window_bytes)
    : total_(std::max(total, start)), block_size_(std::max<std::int64_t>(block_size, 1)),
      window_bytes_(std::max(window_bytes, block_size_)), written_(start), next_first_(start) {}

std::optional<BlockWindow::Block> BlockWindow::take(int connection, bool alone,
                                                    std::int64_t now_ms) {
    for (auto it = given_back_.begin(); it != given_back_.end(); ++it) {
        // Given-back blocks are scanned in order of first byte. A block skips the connection it
        // last failed on, unless that connection is alone, and waits until not_before_ms.
        if ((alone || it->failed_on != connection) && it->not_before_ms <= now_ms) {
            const Block block = *it;
            given_back_.erase(it);
            return block;
        }
    }
    if (next_first_ >= total_) {
        return std::nullopt;
    }
    // The last block is cut to what remains: with total 2500, block size 1000 and next_first_
    // 2000, the size is 500.
    const std::int64_t size = std::min(block_size_, total_ - next_first_);
    // Only the block at the write position may go past the window: it is what moves it on.
    if (next_first_ != written_ && next_first_ + size - written_ > window_bytes_) {
        return std::nullopt;
    }
    Block block;
    block.first = next_first_;
    block.size = size;
    next_first_ += size;
    return block;
}

void BlockWindow::give_back(const Block& block) {
    // Earlier blocks first: the one at the write position holds up every other.
    const auto at = std::find_if(given_back_.begin(), given_back_.end(),
                                 [&](const Block& b) { return b.first > block.first; });
    given_back_.insert(at, block);
}

void BlockWindow::received(const Block& block, Bytes bytes) {
    // A block behind the write position, or one already held, is dropped, so a duplicate answer is
    // counted only once in held_bytes_.
    if (block.first < written_ || held_.count(block.first) != 0) {
        return;
    }
    held_bytes_ += static_cast<std::int64_t>(bytes.size());
    held_.emplace(block.first, std::move(bytes));
}

const Bytes* BlockWindow::next_in_order() const {
    const auto it = held_.find(written_);
    return it == held_.end() ? nullptr : &it->second;
}

void BlockWindow::advance() {
    const auto it = held_.find(written_);
    if (it == held_.end()) {
        return;
    }
    // written_ moves by the bytes actually held rather than by a planned block size.
    const auto size = static_cast<std::int64_t>(it->second.size());
    held_bytes_ -= size;
    written_ += size;
    held_.erase(it);
}

} // namespace quillmoor
