/*
 * Builds n transfer connections that share one TLS session share and one multi loop, then moves
 * their requests through that loop. send adds a connection's easy handle to the loop and marks it
 * busy; next_done takes finished transfers out and detaches them, and detach clears busy and sets
 * ended_since_wait_ so that the next wait returns at once. resume_held walks the held connections
 * in turn under a speed limit, and next_turn_ carries that turn from one call to the next. ready_
 * becomes true only when the limits and every connection were set up.
 */
#include "download/several/connection_set.h"

#include "download/common/routines.h"

#include <algorithm>

namespace quillmoor {

ConnectionSet::ConnectionSet(int n, const BodySink& sink, int no_progress_ms,
                             const std::string& ca_file, const ProxySetting& proxy)
    : share_(make_tls_session_share()) {
    // The pool limits are set before any connection exists; any failure here leaves ready_ false
    // and no connections made.
    if (!share_ || !loop_.ready() || !limit(n)) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        connections_.push_back(std::make_unique<TransferConnection>(
            i, sink, default_connect_limit_ms, no_progress_ms, ca_file, share_.get(), proxy));
        // Construction stops at the first connection that is not ready, so count() may be below n
        // while ready_ stays false.
        if (!connections_.back()->ready()) {
            return;
        }
    }
    ready_ = true;
}

bool ConnectionSet::any_busy() const {
    return std::any_of(connections_.begin(), connections_.end(),
                       [](const auto& c) { return c->busy; });
}

bool ConnectionSet::limit(int n) {
    return curl_multi_setopt(loop_.handle(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(n)) ==
               CURLM_OK &&
           curl_multi_setopt(loop_.handle(), CURLMOPT_MAXCONNECTS, static_cast<long>(n)) ==
               CURLM_OK;
}

bool ConnectionSet::send(TransferConnection& c, const std::string& url, const Text& referer,
                         std::int64_t first, std::int64_t end) {
    if (!c.prepare(url, referer, first, end) || loop_.add(c.easy(), &c) != CURLM_OK) {
        return false;
    }
    c.busy = true;
    return true;
}

void ConnectionSet::detach(TransferConnection& c) {
    if (c.busy) {
        loop_.remove(c.easy()); // frees a chunk it held; the next request starts unpaused
        c.busy = false;
        // Lets the next wait return at once, so the freed connection can get its next request
        // without waiting.
        ended_since_wait_ = true;
    }
    c.drop_hold();
}

int ConnectionSet::resume_held(const RateLimit& limit, SteadyClock::time_point now) {
    const int n = count();
    int still_held = 0;
    for (int k = 0; k < n; ++k) {
        // The walk starts at next_turn_ and wraps: with n = 4 and next_turn_ = 2 it visits 2, 3,
        // 0, 1.
        const int i = (next_turn_ + k) % n;
        TransferConnection& c = *connections_[static_cast<std::size_t>(i)];
        if (!c.busy || !c.held()) {
            continue;
        }
        // Once the limit holds, the held connections left in the walk are only counted, not
        // resumed.
        if (limit.holding(now)) {
            ++still_held;
            continue;
        }
        next_turn_ = (i + 1) % n;
        c.resume(); // its chunk may be taken here, and the limit hold again
        // Resuming may spend the limit, so the time is read again before the next holding check.
        now = SteadyClock::now();
        still_held += c.held() ? 1 : 0;
    }
    return still_held;
}

void ConnectionSet::detach_all() {
    for (auto& c : connections_) {
        detach(*c);
    }
}

std::optional<std::pair<TransferConnection*, CURLcode>> ConnectionSet::next_done() {
    for (;;) {
        const std::optional<FinishedTransfer> done = loop_.next_finished();
        if (!done) {
            return std::nullopt;
        }
        // Finished transfers with no owner are passed over, and the loop asks for the next one.
        if (done->owner == nullptr) {
            continue;
        }
        auto* c = static_cast<TransferConnection*>(done->owner);
        detach(*c);
        return std::make_pair(c, done->result);
    }
}

bool ConnectionSet::wait(SteadyClock::time_point until) {
    loop_.call_wait_hook_when_due();
    if (ended_since_wait_) {
        ended_since_wait_ = false;
        return true;
    }
    return loop_.poll(until) != MultiLoop::Wait::failed;
}

std::string ConnectionSet::redirected_to(TransferConnection& c) const {
    char* effective = nullptr;
    // Empty when curl gives no effective URL or when it is the URL the request was sent to.
    if (curl_easy_getinfo(c.easy(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
        effective == nullptr || effective == c.url()) {
        return {};
    }
    return effective;
}

} // namespace quillmoor
