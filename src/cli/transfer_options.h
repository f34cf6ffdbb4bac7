// The options that choose the transfer of download and get: --connections N and --block-size KB.
#pragma once

#include "cli/commands.h"

#include <cstdint>
#include <string>

namespace quillmoor::cli {

struct TransferOptions {
    int connections = 1;
    long block_kb = -1; // -1: not given

    // Bytes per block for the multi-connection transfer; 0 lets it choose.
    std::int64_t block_bytes() const { return block_kb > 0 ? block_kb * 1024 : 0; }
    // The one-connection block size in KB (its own rule: 0 means 4).
    std::uint8_t single_block_kb() const {
        return static_cast<std::uint8_t>(block_kb < 0 ? 20 : block_kb);
    }
    // Whether the block size fits the chosen transfer: 0-255 KB on one connection, 1-16384 KB
    // on several.
    bool valid() const;
};

// When args[i] is --connections or --block-size with a number after it, takes both into
// options, moves i onto the number and returns true. A number out of range counts as taken
// and makes options invalid.
bool take_transfer_option(const Args& args, std::size_t& i, TransferOptions& options);

inline constexpr const char* transfer_usage = "[--connections N] [--block-size KB]";
inline constexpr const char* transfer_usage_note =
    "  N: 1-64 connections (default 1); KB: 0-255 with one connection (default 20, 0 = 4),\n"
    "  1-16384 with several (default about 1024, smaller for a small file)\n";

} // namespace quillmoor::cli
