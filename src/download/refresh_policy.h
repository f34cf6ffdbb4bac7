// When a download whose address has stopped serving goes on with a fresh address from the share
// link, and whether the fresh answer still describes the same file. Pure: no sockets, no clock.
#pragma once

#include "text/text.h"

#include <cstdint>

namespace quillmoor {

// Whether an answer with this status says that the address no longer serves the file: signed
// addresses of cloud disks answer 403, 404 or 410 once they have expired.
bool is_expired_address_status(int status);

// What a resolve says about the shared file, as far as a download needs it.
struct ResolvedFile {
    Text download_url;
    Text size; // as the resolver writes it
    Text md5;  // as the resolver writes it
};

enum class FreshAnswer {
    usable,     // a new address for the same file
    no_address, // the resolve failed or gave no address
    other_file, // the link now describes another file: another size, or another MD5
};

// Compares a new resolve with the one the download began with: the same file has the same size
// (when the first gave one, the new one must give the same) and the same MD5 when both give one.
FreshAnswer judge_fresh_answer(const ResolvedFile& first, const ResolvedFile& fresh);

// Counts the refreshes of one download. A download that moves on may refresh as often as it
// needs; at most max_fruitless refreshes in a row may bring no new bytes.
class RefreshPolicy {
public:
    static constexpr int max_fruitless = 5;
    // The pause before each new resolve.
    static constexpr int pause_ms = 500;

    // Whether a transfer that ended on an answer with status, the local file then holding
    // position bytes, goes on with a fresh address. Only an address that stopped serving a
    // download that had begun (the local file holds bytes) is refreshed. A yes is counted.
    bool should_refresh(int status, std::int64_t position);

    int refreshes() const { return refreshes_; }
    int fruitless_in_a_row() const { return in_a_row_; }

private:
    std::int64_t last_position_ = -1;
    int in_a_row_ = 0;
    int refreshes_ = 0;
};

} // namespace quillmoor
