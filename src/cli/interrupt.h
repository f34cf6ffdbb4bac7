// Ctrl-C during a download: the transfer stops after what it has written, and the program says
// what was kept before it exits with 130.
#pragma once

#include <functional>

namespace quillmoor::cli {

inline constexpr int exit_interrupted = 130;

// Catches SIGINT (once: a second Ctrl-C ends the program at once) and ignores SIGPIPE and
// SIGXFSZ, so that a closed standard output or a file over the size limit is an error to
// report rather than a silent end.
void catch_interrupt();
// Whether Ctrl-C was pressed.
bool interrupted();
// Asks the running transfer to stop as Ctrl-C does, for another reason (standard output
// closed).
void request_stop();
bool stop_requested();

// While it lives, the network waits call stop once a stop is wanted (and end a waiting
// resolve).
class StopOnInterrupt {
public:
    explicit StopOnInterrupt(std::function<void()> stop);
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

private:
    std::function<void()> previous_;
};

} // namespace quillmoor::cli
