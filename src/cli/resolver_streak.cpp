/*
 * Counts consecutive resolver failures of the same kind across a list of links, and words the line
 * that ends the list once the count reaches limit.
 */
#include "cli/resolver_streak.h"

namespace quillmoor::cli {

bool ResolverStreak::record(ResolveCause cause, int status) {
    // Any cause that is_resolver_fault rejects, success included, resets the count.
    if (!is_resolver_fault(cause)) {
        count_ = 0;
        return false;
    }
    // Error answers are the same reason only with the same status.
    const bool same =
        count_ > 0 && cause == cause_ && (cause != ResolveCause::error_status || status == status_);
    // Unreachable, unreachable, then too_slow leaves a count of 1, and so do error statuses 502
    // then 503.
    count_ = same ? count_ + 1 : 1;
    cause_ = cause;
    status_ = status;
    return count_ >= limit;
}

std::string streak_end_words(std::size_t left) {
    return "the resolver failed " + std::to_string(ResolverStreak::limit) +
           " links in a row the same way; the list ends here (" + std::to_string(left) +
           (left == 1 ? " link" : " links") + " not tried). Run it again when the resolver works.";
}

} // namespace quillmoor::cli
