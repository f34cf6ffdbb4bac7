/*
 * Reads --connections and --block-size from the argument list and checks the pair against the
 * limits of the one-connection and multi-connection transfers. take_transfer_option does not fail
 * on a bad number. It stores a value outside every range, and valid() rejects that value later.
 */
#include "cli/transfer_options.h"

#include "download/multi_transfer.h"

#include <charconv>

namespace quillmoor::cli {
namespace {

bool parse_number(const std::string& s, long& value) {
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Only a whole, non-negative decimal passes: "12x", "" and "-3" all fail.
    return error == std::errc() && end == s.data() + s.size() && value >= 0;
}

} // namespace

bool TransferOptions::valid() const {
    if (connections < 1 || connections > MultiTransfer::max_connections)
        return false;
    // -1 means not given and fits either transfer, which then uses its own default.
    if (block_kb < 0)
        return true;
    // One connection takes 0 to 255 KB, the range that single_block_kb can carry in one byte.
    if (connections == 1)
        return block_kb <= 255;
    return block_kb >= 1 && block_kb * 1024 <= MultiTransfer::max_block_size;
}

bool take_transfer_option(const Args& args, std::size_t& i, TransferOptions& options) {
    const std::string& name = args[i];
    if ((name != "--connections" && name != "--block-size") || i + 1 >= args.size())
        return false;
    long value = 0;
    // -2 fails the connection check because it is below 1. For the block size it becomes 1'000'000
    // instead, since a negative block_kb would read as not given.
    if (!parse_number(args[i + 1], value) || value > 1'000'000)
        value = -2; // out of every range
    if (name == "--connections")
        options.connections = static_cast<int>(value);
    else
        options.block_kb = value == -2 ? 1'000'000 : value;
    ++i;
    return true;
}

} // namespace quillmoor::cli
