// One request of a transfer, as told to a request log (quillmoor-cli -v): the bytes it asked
// for, how it ended, on which connection and how long it took.
#pragma once

#include <cstdint>
#include <functional>

namespace quillmoor {

struct RequestLine {
    enum class End {
        answered,  // an answer came: status holds its code
        no_answer, // the connection failed before any answer
        timed_out, // no answer within the time limit
        stopped,   // ended before its answer by the transfer (a stop, a slow block taken over)
    };
    std::int64_t first = 0; // the range asked for, both ends included
    std::int64_t last = 0;
    End end = End::answered;
    int status = 0;                // of the answer; 0 without one
    int connection = 1;            // 1 to the transfer's connection count
    std::int64_t milliseconds = 0; // from the request to its end
};

// Told of every request when it has been answered or has ended otherwise.
using RequestLog = std::function<void(const RequestLine&)>;

} // namespace quillmoor
