/*
 * Decides whether a transfer refused by an expired address gets another resolve, bounding each
 * streak by count and by one shared deadline, and judges a fresh resolve against the first. All
 * time comes from the caller's clock.
 */
#include "download/refresh_policy.h"

#include "base/md5.h"
#include "download/common/download_bounds.h"
#include "text/ascii.h"

#include <algorithm>

namespace quillmoor {

bool is_expired_address_status(int status) {
    return status == 403 || status == 404 || status == 410;
}

FreshAnswer judge_fresh_answer(const ResolvedFile& first, const ResolvedFile& fresh) {
    if (fresh.download_url.empty()) {
        return FreshAnswer::no_address;
    }
    // A first size of 0 or less counts as none given, and the size check is skipped.
    const std::int64_t size = size_from_text(first.size);
    if (size > 0 && size_from_text(fresh.size) != size) {
        return FreshAnswer::other_file;
    }
    // Both MD5s must look like hex digests to be compared; case is ignored.
    if (is_md5_hex(first.md5) && is_md5_hex(fresh.md5) &&
        ascii_lowered(first.md5) != ascii_lowered(fresh.md5)) {
        return FreshAnswer::other_file;
    }
    return FreshAnswer::usable;
}

bool RefreshPolicy::should_refresh(int status, std::int64_t position, std::int64_t now_ms) {
    if (!is_expired_address_status(status) || position <= 0) {
        return false;
    }
    if (position > last_position_) {
        in_a_row_ = 0; // the file grew: a new streak
    }
    // At position 5000, refreshes 1 to 5 are taken and the sixth is refused; growth to 6000 starts
    // over.
    if (in_a_row_ >= max_fruitless ||
        (in_a_row_ > 0 && time_left_ms(now_ms) < pause_ms + min_resolve_wait_ms)) {
        return false;
    }
    if (in_a_row_ == 0) {
        streak_started_ms_ = now_ms;
    }
    last_position_ = std::max(last_position_, position);
    ++in_a_row_;
    ++refreshes_;
    return true;
}

std::int64_t RefreshPolicy::time_left_ms(std::int64_t now_ms) const {
    if (refreshes_ == 0) {
        return 0;
    }
    // Streak started at 10,000 with the 60,000 deadline: at 65,000 this gives 5,000, enough for a
    // later refresh, which needs 1,500.
    return std::max<std::int64_t>(streak_started_ms_ + deadline_ms_ - now_ms, 0);
}

} // namespace quillmoor
