#include "net/wait_hook.h"

#include <utility>

namespace quillmoor {

namespace {

WaitHook& installed_hook() {
    static WaitHook hook;
    return hook;
}

std::uint64_t& stop_count() {
    static std::uint64_t count = 0;
    return count;
}

} // namespace

WaitHook set_wait_hook(WaitHook hook) {
    return std::exchange(installed_hook(), std::move(hook));
}

void call_wait_hook() {
    if (!installed_hook()) {
        return;
    }
    // A copy, so that a hook that replaces itself is not destroyed while it runs.
    const WaitHook hook = installed_hook();
    hook();
}

void stop_waiting_request() {
    ++stop_count();
}

WaitingRequest::WaitingRequest() : stops_at_start_(stop_count()) {}

bool WaitingRequest::stop_requested() const {
    return stop_count() != stops_at_start_;
}

} // namespace quillmoor
