// When a list of links stops early: once the resolver has failed several links in a row for
// the same reason of its own (unreachable, too slow, the same error status), the next links
// would only wait for the same failure. Failures of a link itself (its 提取码, a link the
// resolver does not know) and any link that resolves end the streak.
#pragma once

#include "resolve/resolve_cause.h"

#include <cstddef>
#include <string>

namespace quillmoor::cli {

class ResolverStreak {
public:
    static constexpr int limit = 3;

    // Counts one link's resolve: its cause and the resolver's status (0 without an answer).
    // True when this makes limit failures in a row for the same reason: the list ends here.
    bool record(ResolveCause cause, int status);

private:
    ResolveCause cause_ = ResolveCause::none;
    int status_ = 0;
    int count_ = 0;
};

// The line that ends the list, with left links not tried.
std::string streak_end_words(std::size_t left);

} // namespace quillmoor::cli
