// A change in the number of connections a transfer uses, as a value: the transfer tells each one
// to its caller (-v says it in words), and the outcome says where it settled.
#pragma once

#include <cstdint>
#include <functional>

namespace quillmoor {

struct ConnectionStep {
    enum class Why {
        start,       // the first connections of a transfer that finds its own number
        grew,        // the last ones added brought a worthwhile share more: more are tried
        no_gain,     // the last ones added brought next to nothing: they are given back
        little_gain, // the last ones added brought little: they stay, no more are added
        most,        // the number reached the most allowed (64, or what the caller asked)
        held,        // a connection got no first byte while others were served: given up
        refused,     // the server refused a connection (closed it, 429, 503): given up
    };
    Why why = Why::start;
    int from = 0;                // connections in use before
    int to = 0;                  // and after
    double bytes_per_second = 0; // the transfer's rate the step was judged on (0: none yet)
    std::int64_t at_ms = 0;      // since the transfer's start
};

using ConnectionLog = std::function<void(const ConnectionStep&)>;

} // namespace quillmoor
