// The request log of one transfer: tells the log routine, when there is one, how each request
// ended, on which connection, and how long it took.
#pragma once

#include "download/common/request_line.h"
#include "download/several/connection_set.h"
#include "download/several/transfer_clock.h"
#include "download/several/transfer_connection.h"

#include <curl/curl.h>

namespace quillmoor {

class RequestRecorder {
public:
    // log may be empty (no log) and may be set later: it is read at each call.
    RequestRecorder(const RequestLog& log, const TransferClock& clock) : log_(log), clock_(clock) {}

    // c's request ended; result is curl's for a request that came to its end.
    void log(const TransferConnection& c, RequestLine::End end, CURLcode result) const;
    // Every busy connection's request is told as stopped.
    void log_busy_stopped(ConnectionSet& connections) const;

private:
    const RequestLog& log_;
    const TransferClock& clock_;
};

} // namespace quillmoor
