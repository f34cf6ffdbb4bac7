// Why a resolve gave no download address, as a value the programs turn into their own words.
#pragma once

namespace quillmoor {

enum class ResolveFailure {
    none,        // the answer holds a download address
    unreachable, // no connection to the resolver
    error,       // the resolver answered with a status outside 200-299
    too_slow,    // the answer did not come whole within the deadline, or stalled
    too_large,   // the answer was longer than resolve_answer_limit
    no_address,  // a 2xx answer without a download address: the link is unknown to it
    stopped,     // the resolve was stopped (the window was closed)
    failed,      // any other failed request: a broken or unreadable answer
};

} // namespace quillmoor
