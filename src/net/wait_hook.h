// A routine the core calls again and again while it waits for the network, so that a window
// can keep painting. The core knows nothing of windows; the program installs the hook.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quillmoor {

using WaitHook = std::function<void()>;

// How often a waiting transfer calls the hook while nothing else happens: often enough that a
// window repaints smoothly and takes a click at once.
inline constexpr std::chrono::milliseconds wait_hook_interval{20};

// Installs the hook (an empty function removes it). Returns the hook it replaces.
WaitHook set_wait_hook(WaitHook hook);

// Calls the installed hook, if any. Cheap when none is installed.
void call_wait_hook();

// Asks the request of http_request that waits now (the hook runs inside its wait) to stop: it
// ends as a failed request as soon as the hook returns. A request that begins later is not
// affected. The window calls it when it is closed during a resolve.
void stop_waiting_request();

// Taken when a request begins to wait: tells whether it has been asked to stop since.
class WaitingRequest {
public:
    WaitingRequest();
    bool stop_requested() const;

private:
    std::uint64_t stops_at_start_;
};

} // namespace quillmoor
