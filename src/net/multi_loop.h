// The one loop that waits on libcurl transfers: a multi handle that carries any number of easy
// handles at once, moves them on, hands back each one that finished with its outcome and the
// owner it was added with, and keeps the wait hook called while it waits, so that a window stays
// painted. The request routine, the downloader's request object and the multi-connection
// transfer all wait through it. Nothing here throws.
#pragma once

#include "net/curl_handles.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace quillmoor {

// A transfer that has ended: its easy handle, the owner it was added with, and its outcome
// (CURLE_OK for one that completed).
struct FinishedTransfer {
    CURL* easy = nullptr;
    void* owner = nullptr;
    CURLcode result = CURLE_OK;
};

class MultiLoop {
public:
    using Clock = std::chrono::steady_clock;

    // Makes the multi handle; ready() says whether that worked.
    MultiLoop();
    // Detaches every easy handle still added: they must outlive the loop.
    ~MultiLoop();
    MultiLoop(const MultiLoop&) = delete;
    MultiLoop& operator=(const MultiLoop&) = delete;

    bool ready() const { return multi_ != nullptr; }
    // The multi handle, for options of its own (curl_multi_setopt).
    CURLM* handle() const { return multi_.get(); }

    // Adds easy, which starts its transfer at the next perform. owner comes back with it once it
    // has finished (it travels as the handle's CURLOPT_PRIVATE). An error, and nothing added,
    // when curl refuses it.
    [[nodiscard]] CURLMcode add(CURL* easy, void* owner);
    // Takes easy out of the loop, stopping its transfer if it still runs. Nothing happens for a
    // handle that is not in it.
    void remove(CURL* easy);
    // How many easy handles the loop carries.
    std::size_t size() const { return added_.size(); }

    // Moves every transfer on as far as it can go without waiting; running (when given) is
    // how many have not finished yet.
    [[nodiscard]] CURLMcode perform(int* running = nullptr);
    // The next transfer that has finished since it was added, or none. A finished handle stays
    // in the loop until it is removed.
    std::optional<FinishedTransfer> next_finished();

    // The waiting half of a step: calls the wait hook when wait_hook_interval has passed since
    // this loop last called it; then, unless stop() (asked after the hook, which may have asked
    // for a stop) says so or the deadline has come, waits for activity on any transfer until the
    // hook is due again, at most until the deadline (curl_multi_poll: it returns at once when a
    // socket becomes ready).
    enum class Wait { waited, stopped, deadline, failed };
    template <typename Stop> Wait wait(Clock::time_point deadline, Stop&& stop) {
        call_wait_hook_when_due();
        if (stop()) {
            return Wait::stopped;
        }
        return poll(deadline);
    }
    Wait wait(Clock::time_point deadline = Clock::time_point::max()) {
        return wait(deadline, [] { return false; });
    }

    // The parts of wait, for a caller that does more between them: the hook when due (true when
    // it was called), and the poll.
    bool call_wait_hook_when_due();
    Wait poll(Clock::time_point deadline = Clock::time_point::max());

private:
    CurlMulti multi_;
    std::vector<CURL*> added_;
    Clock::time_point last_hook_{};
};

// Runs a transfer of easy to its end on a loop of its own, keeping the wait hook called. Returns
// its outcome; CURLE_ABORTED_BY_CALLBACK when the hook asked it to stop (stop_waiting_request).
CURLcode run_transfer(CURL* easy);

} // namespace quillmoor
