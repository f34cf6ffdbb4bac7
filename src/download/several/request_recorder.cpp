/*
 * Builds each request's log line from its connection's range, status and send time.
 */
#include "download/several/request_recorder.h"

namespace quillmoor {

void RequestRecorder::log(const TransferConnection& c, RequestLine::End end,
                          CURLcode result) const {
    if (!log_) {
        return;
    }
    // Status 0 means no final answer came, so "answered" becomes a timeout or no answer.
    if (end == RequestLine::End::answered && c.status() == 0) {
        end = result == CURLE_OPERATION_TIMEDOUT ? RequestLine::End::timed_out
                                                 : RequestLine::End::no_answer;
    }
    // The range's last byte is inclusive (end - 1), and the connection number is one-based.
    log_(RequestLine{c.first(), c.end() - 1, end, c.status(), c.index() + 1,
                     clock_.ms() - c.sent_ms});
}

void RequestRecorder::log_busy_stopped(ConnectionSet& connections) const {
    for (int i = 0; i < connections.count(); ++i) {
        if (connections[i].busy) {
            log(connections[i], RequestLine::End::stopped, CURLE_OK);
        }
    }
}

} // namespace quillmoor
