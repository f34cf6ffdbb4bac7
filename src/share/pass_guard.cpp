#include "share/pass_guard.h"

#include <algorithm>

namespace quillmoor::share {

namespace {

constexpr std::size_t codes_per_client = 64;

} // namespace

PassGuard::PassGuard(PassGuardOptions options) : options_(options) {}

std::chrono::seconds PassGuard::wait_after(const Count& count, unsigned free) const {
    const unsigned beyond = count.wrong - free; // count.wrong > free
    if (beyond >= 31) {
        return options_.longest_wait;
    }
    const std::chrono::seconds wait(options_.first_wait.count() * (1LL << (beyond - 1)));
    return std::min(options_.longest_wait, wait);
}

std::optional<std::chrono::seconds> PassGuard::left(const Count& count, unsigned free,
                                                    Clock::time_point now) const {
    if (count.wrong <= free || now - count.last >= options_.forget_after) {
        return std::nullopt;
    }
    const auto open = count.last + wait_after(count, free);
    if (now >= open) {
        return std::nullopt;
    }
    // Rounded up, so that a client that waits as told is checked.
    const auto rest = std::chrono::ceil<std::chrono::seconds>(open - now);
    return std::max(rest, std::chrono::seconds(1));
}

std::optional<std::chrono::seconds> PassGuard::wait_before(std::string_view code,
                                                           std::string_view client,
                                                           Clock::time_point now) const {
    std::optional<std::chrono::seconds> wait;
    const auto c = clients_.find(std::string(client));
    if (c != clients_.end()) {
        wait = left(c->second, options_.free_per_client, now);
        const auto k = codes_.find(code);
        const bool guessed_here = c->second.every_code || c->second.codes.count(code) != 0;
        if (guessed_here && k != codes_.end()) {
            const auto code_wait = left(k->second, options_.free_per_code, now);
            if (code_wait && (!wait || *code_wait > *wait)) {
                wait = code_wait;
            }
        }
    }
    return wait;
}

bool PassGuard::failed(std::string_view code, std::string_view client, Clock::time_point now) {
    auto c = clients_.find(std::string(client));
    if (c == clients_.end()) {
        make_room(now);
        c = clients_.emplace(std::string(client), ClientCount{}).first;
    }
    ClientCount& who = c->second;
    if (now - who.last >= options_.forget_after) {
        who = ClientCount{};
    }
    ++who.wrong;
    who.last = now;
    if (!who.every_code && who.codes.count(code) == 0) {
        if (who.codes.size() >= codes_per_client) {
            who.every_code = true;
            who.codes.clear();
        } else {
            who.codes.emplace(code);
        }
    }
    auto k = codes_.find(code);
    if (k == codes_.end()) {
        k = codes_.emplace(std::string(code), Count{}).first;
    }
    Count& what = k->second;
    if (now - what.last >= options_.forget_after) {
        what = Count{};
    }
    ++what.wrong;
    what.last = now;
    if (what.wrong <= options_.free_per_code ||
        (logged_ && now - *logged_ < std::chrono::minutes(1))) {
        return false;
    }
    logged_ = now;
    return true;
}

void PassGuard::succeeded(std::string_view code, std::string_view client) {
    const auto c = clients_.find(std::string(client));
    if (c == clients_.end()) {
        return;
    }
    const auto it = c->second.codes.find(code);
    if (it != c->second.codes.end()) {
        c->second.codes.erase(it);
    }
}

void PassGuard::make_room(Clock::time_point now) {
    if (clients_.size() < options_.client_limit) {
        return;
    }
    std::erase_if(clients_, [&](const auto& item) {
        return now - item.second.last >= options_.forget_after;
    });
    if (clients_.size() < options_.client_limit) {
        return;
    }
    const auto quietest =
        std::min_element(clients_.begin(), clients_.end(), [](const auto& a, const auto& b) {
            return a.second.last < b.second.last;
        });
    clients_.erase(quietest);
}

} // namespace quillmoor::share
