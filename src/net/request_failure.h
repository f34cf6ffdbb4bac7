// Why a request of http_request gave no answer, in the few kinds a user can act on.
#pragma once

#include <curl/curl.h>

namespace quillmoor {

enum class RequestFailure {
    none,        // an answer came (whatever its status)
    unreachable, // no connection: the host is unknown, refused or did not answer the connect
    too_slow,    // the deadline passed, or the server sent nothing for too long
    too_large,   // the answer, or its header block, passed the byte bound
    stopped,     // stopped by stop_waiting_request
    other,       // anything else: a broken answer, a TLS failure, a refused setting
};

// The kind of a finished transfer's result. over_bound: the transfer was cut because it
// passed the byte bound (curl reports that as a write error).
RequestFailure request_failure_of(CURLcode result, bool over_bound);

} // namespace quillmoor
