/*
 * Keeps two process-wide flags. The SIGINT handler sets both; request_stop sets only stop_wanted.
 * StopOnInterrupt installs a wait hook that checks stop_wanted and puts the previous hook back
 * when it is destroyed, so instances must end in the reverse order of their creation.
 */
#include "cli/interrupt.h"

#include "net/wait_hook.h"

#include <atomic>
#include <csignal>

namespace quillmoor::cli {

namespace {

std::atomic<bool> sigint_seen{false};
std::atomic<bool> stop_wanted{false};

extern "C" void on_sigint(int) {
    sigint_seen = true;
    stop_wanted = true;
    // Returning SIGINT to its default action lets a second Ctrl-C end the program at once.
    std::signal(SIGINT, SIG_DFL);
}

} // namespace

void catch_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN); // a file over the size limit: a write error to report
}

bool interrupted() {
    return sigint_seen;
}

void request_stop() {
    stop_wanted = true;
}

bool stop_requested() {
    return stop_wanted;
}

StopOnInterrupt::StopOnInterrupt(std::function<void()> stop) {
    previous_ = set_wait_hook([stop = std::move(stop)] {
        if (stop_wanted) {
            stop_waiting_request();
            if (stop) {
                stop();
            }
        }
    });
}

StopOnInterrupt::~StopOnInterrupt() {
    set_wait_hook(std::move(previous_));
}

} // namespace quillmoor::cli
