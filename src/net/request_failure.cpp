/*
 * Maps a finished libcurl transfer's result code, plus whether it was cut at the byte bound, onto
 * the few failure kinds a user can act on.
 */
#include "net/request_failure.h"

namespace quillmoor {

RequestFailure request_failure_of(CURLcode result, bool over_bound) {
    // Checked before the result code: a cut at the bound reaches curl as a write error, which the
    // switch would otherwise count as other.
    if (over_bound) {
        return RequestFailure::too_large;
    }
    switch (result) {
    case CURLE_OK:
        return RequestFailure::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    // A proxy whose host name is unknown also counts as unreachable.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return RequestFailure::unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return RequestFailure::too_slow;
    case CURLE_FILESIZE_EXCEEDED:
        return RequestFailure::too_large;
    case CURLE_ABORTED_BY_CALLBACK:
        return RequestFailure::stopped;
    default:
        return RequestFailure::other;
    }
}

} // namespace quillmoor
