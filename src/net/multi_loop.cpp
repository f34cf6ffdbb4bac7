#include "net/multi_loop.h"

#include "net/wait_hook.h"

#include <algorithm>
#include <cstdint>

namespace quillmoor {

MultiLoop::MultiLoop() : multi_(make_curl_multi()) {}

MultiLoop::~MultiLoop() {
    while (!added_.empty()) {
        remove(added_.back());
    }
}

CURLMcode MultiLoop::add(CURL* easy, void* owner) {
    if (!ready() || easy == nullptr) {
        return CURLM_BAD_HANDLE;
    }
    if (std::find(added_.begin(), added_.end(), easy) != added_.end()) {
        return CURLM_ADDED_ALREADY;
    }
    // The owner rides on the handle itself, so that a finished handle names it at once.
    if (curl_easy_setopt(easy, CURLOPT_PRIVATE, owner) != CURLE_OK) {
        return CURLM_BAD_EASY_HANDLE;
    }
    added_.reserve(added_.size() + 1); // so that the handle, once added, is always recorded
    const CURLMcode added = curl_multi_add_handle(multi_.get(), easy);
    if (added == CURLM_OK) {
        added_.push_back(easy);
    }
    return added;
}

void MultiLoop::remove(CURL* easy) {
    const auto it = std::find(added_.begin(), added_.end(), easy);
    if (it == added_.end()) {
        return;
    }
    *it = added_.back();
    added_.pop_back();
    // It fails only for a handle that is not in this multi handle, and this one is.
    (void)curl_multi_remove_handle(multi_.get(), easy);
}

CURLMcode MultiLoop::perform(int* running) {
    int still_running = 0;
    const CURLMcode result =
        ready() ? curl_multi_perform(multi_.get(), &still_running) : CURLM_BAD_HANDLE;
    if (running != nullptr) {
        *running = still_running;
    }
    return result;
}

std::optional<FinishedTransfer> MultiLoop::next_finished() {
    if (!ready()) {
        return std::nullopt;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        FinishedTransfer finished;
        finished.easy = message->easy_handle;
        finished.result = message->data.result;
        char* owner = nullptr;
        if (curl_easy_getinfo(finished.easy, CURLINFO_PRIVATE, &owner) == CURLE_OK) {
            finished.owner = owner;
        }
        return finished;
    }
    return std::nullopt;
}

bool MultiLoop::call_wait_hook_when_due() {
    const Clock::time_point now = Clock::now();
    if (now - last_hook_ < wait_hook_interval) {
        return false;
    }
    last_hook_ = now;
    call_wait_hook();
    return true;
}

MultiLoop::Wait MultiLoop::poll(Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
        return Wait::deadline;
    }
    const Clock::time_point until = std::min(deadline, last_hook_ + wait_hook_interval);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    // One millisecond more, so that the hook is due when the wait ends; never less than one, so
    // that a loop whose hook is overdue does not spin.
    const auto timeout =
        static_cast<int>(std::clamp<std::int64_t>(left + 1, 1, wait_hook_interval.count() + 1));
    if (!ready() || curl_multi_poll(multi_.get(), nullptr, 0, timeout, nullptr) != CURLM_OK) {
        return Wait::failed;
    }
    return Wait::waited;
}

CURLcode run_transfer(CURL* easy) {
    const WaitingRequest waiting;
    MultiLoop loop;
    if (loop.add(easy, nullptr) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    for (;;) {
        int running = 0;
        if (loop.perform(&running) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
        if (const std::optional<FinishedTransfer> finished = loop.next_finished()) {
            return finished->result;
        }
        if (running == 0) {
            return CURLE_FAILED_INIT; // ended without a completion message: count it as failed
        }
        switch (loop.wait(MultiLoop::Clock::time_point::max(),
                          [&waiting] { return waiting.stop_requested(); })) {
        case MultiLoop::Wait::stopped:
            return CURLE_ABORTED_BY_CALLBACK; // the transfer is dropped with the loop
        case MultiLoop::Wait::failed:
            return CURLE_FAILED_INIT;
        case MultiLoop::Wait::waited:
        case MultiLoop::Wait::deadline:
            break;
        }
    }
}

} // namespace quillmoor
