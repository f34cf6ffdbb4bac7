// When a download whose address has stopped serving goes on with a fresh address from the share
// link, how long its refreshes may take, and whether the fresh answer still describes the same
// file. Pure: no sockets; the caller passes its clock in.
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

// Counts the refreshes of one download and bounds their time. A download that moves on may
// refresh as often as it needs. The refreshes after the file last grew (a streak) are bounded
// twice: at most max_fruitless of them, and one deadline for all of them together, counted from
// the first of the streak: every pause, resolve and try of a fresh address falls within it, so a
// resolver that never answers ends the streak after deadline_ms in all, not after one resolve
// wait for each refresh. A refresh that brings new bytes starts a new streak (as a byte restarts
// the transfer's no-progress limit), so a long download whose address expires again and again is
// not cut short.
class RefreshPolicy {
public:
    static constexpr int max_fruitless = 5;
    // The pause before each new resolve.
    static constexpr int pause_ms = 500;
    // The time all the refreshes of one streak may take together.
    static constexpr std::int64_t default_deadline_ms = 60000;
    // The shortest wait worth a resolve: a later refresh of a streak is taken only while its
    // pause and this much are left (a resolve cut shorter would only repeat the one that just
    // timed out).
    static constexpr std::int64_t min_resolve_wait_ms = 1000;

    explicit RefreshPolicy(std::int64_t deadline_ms = default_deadline_ms)
        : deadline_ms_(deadline_ms) {}

    // Whether a transfer that ended on an answer with status, the local file then holding
    // position bytes, goes on with a fresh address, at now_ms on the caller's clock. Only an
    // address that stopped serving a download that had begun (the local file holds bytes) is
    // refreshed; the first refresh of a streak is always taken and starts its deadline, a later
    // one only while at least pause_ms + min_resolve_wait_ms of it are left. A yes is counted.
    bool should_refresh(int status, std::int64_t position, std::int64_t now_ms);

    // What is left of the current streak's deadline at now_ms: the longest the next pause and
    // resolve may wait. 0 once it has passed or before any refresh.
    std::int64_t time_left_ms(std::int64_t now_ms) const;

    int refreshes() const { return refreshes_; }
    int fruitless_in_a_row() const { return in_a_row_; }

private:
    std::int64_t deadline_ms_;
    std::int64_t last_position_ = -1;
    std::int64_t streak_started_ms_ = 0;
    int in_a_row_ = 0;
    int refreshes_ = 0;
};

} // namespace quillmoor
