/*
 * Keeps address–code pairs in a list, most recently touched first, found through a hash map of
 * their keys, and keeps a separate map of per-code allowance times. The caller asks wait_before,
 * checks the pass code only when it returns nullopt, and then reports the result with failed or
 * succeeded. key_of reuses one mutable buffer, so a view it returns lasts only until its next
 * call.
 */
#include "share/pass_guard.h"

#include <algorithm>

namespace quillmoor::share {

namespace {

// Rounded up, so that a client that waits as told is checked.
std::chrono::seconds whole_seconds(PassGuard::Clock::duration left) {
    // 0.2 s left gives 1 s, and 1.5 s gives 2 s; the result is never 0.
    return std::max(std::chrono::ceil<std::chrono::seconds>(left), std::chrono::seconds(1));
}

} // namespace

PassGuard::PassGuard(PassGuardOptions options) : options_(options) {
    // With 0, the unsigned free_per_code - 1 in code_wait would wrap around; 0 pairs remembered
    // would evict on every touch.
    options_.free_per_code = std::max(options_.free_per_code, 1u);
    options_.remembered = std::max<std::size_t>(options_.remembered, 1);
}

// "client NUL code", in a buffer kept for the purpose.
std::string_view PassGuard::key_of(std::string_view code, std::string_view client) const {
    // The NUL keeps client "ab" with code "c" apart from client "a" with code "bc".
    key_.assign(client);
    key_.push_back('\0');
    key_.append(code);
    return key_;
}

const PassGuard::Pair* PassGuard::find_pair(std::string_view code, std::string_view client) const {
    const auto it = index_.find(key_of(code, client));
    return it == index_.end() ? nullptr : &*it->second;
}

PassGuard::Pair& PassGuard::touch_pair(std::string_view code, std::string_view client) {
    const std::string_view key = key_of(code, client);
    const auto it = index_.find(key);
    if (it != index_.end()) {
        // A splice moves the node without invalidating the iterator that index_ holds for it.
        recent_.splice(recent_.begin(), recent_, it->second);
        return recent_.front();
    }
    if (index_.size() >= options_.remembered) {
        // The least recently touched pair goes; its code's wait stays with the code.
        index_.erase(recent_.back().key);
        recent_.pop_back();
    }
    recent_.push_front(Pair{std::string(key)});
    index_.emplace(recent_.front().key, recent_.begin());
    return recent_.front();
}

std::optional<std::chrono::seconds> PassGuard::pair_wait(const Pair& pair,
                                                         Clock::time_point now) const {
    if (pair.wrong <= options_.free_per_client || now - pair.last >= options_.forget_after) {
        return std::nullopt;
    }
    const unsigned beyond = pair.wrong - options_.free_per_client;
    std::chrono::seconds wait = options_.longest_wait;
    // beyond counts from 1, so the wait doubles from first_wait. With the defaults, the 6th wrong
    // try waits 1 s after the last one, the 10th waits 16 s, and the 17th waits 4096 s, capped to
    // 3600. The shift is limited so that it cannot overflow.
    if (beyond < 31) {
        wait = std::min(options_.longest_wait,
                        std::chrono::seconds(options_.first_wait.count() * (1LL << (beyond - 1))));
    }
    const auto open = pair.last + wait;
    if (now >= open) {
        return std::nullopt;
    }
    return whole_seconds(open - now);
}

std::optional<std::chrono::seconds> PassGuard::code_wait(const CodeState& state,
                                                         Clock::time_point now) const {
    // With the defaults, allowed is now + 19 × 180 s = now + 3420 s. Twenty wrong tries at one
    // instant leave debt_until at now + 3600 s, so the 21st waits 180 s.
    const auto allowed = now + options_.code_interval * (options_.free_per_code - 1);
    if (state.debt_until <= allowed) {
        return std::nullopt;
    }
    return whole_seconds(state.debt_until - allowed);
}

std::optional<std::chrono::seconds> PassGuard::wait_before(std::string_view code,
                                                           std::string_view client,
                                                           Clock::time_point now) const {
    std::optional<std::chrono::seconds> wait;
    const Pair* pair = find_pair(code, client);
    if (pair != nullptr) {
        wait = pair_wait(*pair, now);
    }
    // A proven pair skips the code's limit; otherwise the longer of the two waits is returned.
    if (pair == nullptr || !pair->proven) {
        const auto state = codes_.find(code);
        if (state != codes_.end()) {
            const auto held = code_wait(state->second, now);
            if (held && (!wait || *held > *wait)) {
                wait = held;
            }
        }
    }
    return wait;
}

bool PassGuard::failed(std::string_view code, std::string_view client, Clock::time_point now) {
    Pair& pair = touch_pair(code, client);
    // A new pair's last is the clock's epoch, so its count starts from zero here as well.
    if (now - pair.last >= options_.forget_after) {
        pair.wrong = 0;
    }
    ++pair.wrong;
    pair.last = now;

    auto state = codes_.find(code);
    if (state == codes_.end()) {
        // The sweep runs before the insertion, so the code being added cannot be swept.
        drop_idle_codes(now);
        state = codes_.emplace(std::string(code), CodeState{}).first;
    }
    CodeState& what = state->second;
    // Taking max with now means idle time refills the allowance, but never beyond full.
    what.debt_until = std::max(what.debt_until, now) + options_.code_interval;
    // True only while the next try would be held and no line was logged in the last minute.
    if (!code_wait(what, now) || (what.logged && now - *what.logged < std::chrono::minutes(1))) {
        return false;
    }
    what.logged = now;
    return true;
}

void PassGuard::succeeded(std::string_view code, std::string_view client, Clock::time_point now) {
    Pair& pair = touch_pair(code, client);
    pair.proven = true;
    if (pair.wrong == 0) {
        // A pair that has wrong tries keeps last at its last wrong try, so its forget_after still
        // counts from there.
        pair.last = now; // a new pair: its day starts now
    }
}

// Codes are the catalog's (the caller asks only about shares that exist), so there are few;
// still, one whose allowance is whole again holds nothing and goes, in a sweep each time the
// map has doubled, which costs constant time per new code on average.
void PassGuard::drop_idle_codes(Clock::time_point now) {
    if (codes_.size() < codes_sweep_at_) {
        return;
    }
    std::erase_if(codes_, [&](const auto& item) {
        return item.second.debt_until <= now &&
               (!item.second.logged || now - *item.second.logged >= std::chrono::minutes(1));
    });
    // The next sweep comes at twice the codes that remain, and never below 1024.
    codes_sweep_at_ = std::max<std::size_t>(1024, codes_.size() * 2);
}

} // namespace quillmoor::share
