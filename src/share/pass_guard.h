// How often a share's pass code may be tried. Two limits, each a pure function of what was
// tried when (the caller gives the time):
// - Per share code, from all addresses together: its first free_per_code wrong tries are
//   checked at once, then at most one per code_interval (20 an hour by default), whoever sends
//   it. A try beyond that is not checked at all but refused with the wait left (429 with
//   Retry-After), so that any number of addresses together get no more checked tries than one:
//   an exhaustive search of a four-character code (36^4) then takes 4.8 years on average.
//   Addresses that gave the right code before (remembered among the pairs below) are not held
//   by this limit, so a receiver who opened the share can renew its download during an attack.
// - Per address and share code: a few free wrong tries, then each further one waits twice as
//   long as the one before, up to an hour, so that one client cannot spend a code's whole
//   allowance at once. Wrong tries of one share never hold another share.
// Pairs of address and code are remembered up to a bound, the least recently used forgotten
// first; forgetting one never clears its code's wait, which is kept per code (a code's state is
// a single time and is dropped once it holds nothing). Every decision costs constant time on
// average: hash-map look-ups and a list splice, never a scan of what is remembered.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillmoor::share {

struct PassGuardOptions {
    unsigned free_per_client = 5; // wrong tries an address has at one code before it waits
    std::chrono::seconds first_wait{1};
    std::chrono::seconds longest_wait{3600};
    std::chrono::seconds forget_after{24 * 3600}; // a pair's count, after its last wrong try
    unsigned free_per_code = 20;                  // wrong tries of one code checked at once
    std::chrono::seconds code_interval{180};      // then one checked wrong try per this long
    std::size_t remembered = 65536;               // pairs of address and code
};

class PassGuard {
public:
    using Clock = std::chrono::steady_clock;

    explicit PassGuard(PassGuardOptions options = {});

    // nullopt when a try of code's pass code from client is checked now; else how long the
    // client must wait (whole seconds, rounded up, at least 1).
    std::optional<std::chrono::seconds> wait_before(std::string_view code, std::string_view client,
                                                    Clock::time_point now) const;
    // A wrong pass code for code from client was checked. True when this is worth one line of
    // the log: the code has just reached its limit, and no line about it was due for a minute.
    bool failed(std::string_view code, std::string_view client, Clock::time_point now);
    // The right pass code for code from client: that client is no longer held by the code's
    // limit (its own wrong tries still count).
    void succeeded(std::string_view code, std::string_view client, Clock::time_point now);
    // What is remembered: pairs of address and code, and codes.
    std::size_t pairs() const { return index_.size(); }
    std::size_t codes() const { return codes_.size(); }

private:
    struct Pair {
        std::string key; // client, NUL, code
        unsigned wrong = 0;
        Clock::time_point last{}; // the last wrong try
        bool proven = false;      // gave the right code
    };
    struct CodeState {
        // The code's allowance as a single time: each checked wrong try moves it code_interval
        // on from max(it, now); a try is checked while it lies at most (free_per_code - 1)
        // intervals ahead of now.
        Clock::time_point debt_until{};
        std::optional<Clock::time_point> logged;
    };
    const Pair* find_pair(std::string_view code, std::string_view client) const;
    Pair& touch_pair(std::string_view code, std::string_view client);
    std::optional<std::chrono::seconds> pair_wait(const Pair& pair, Clock::time_point now) const;
    std::optional<std::chrono::seconds> code_wait(const CodeState& state,
                                                  Clock::time_point now) const;
    void drop_idle_codes(Clock::time_point now);

    // Looked up by string_view, without making a string for each decision.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    template <typename Value>
    using Map = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;
    std::string_view key_of(std::string_view code, std::string_view client) const;

    PassGuardOptions options_;
    std::list<Pair> recent_; // most recently touched first
    Map<std::list<Pair>::iterator> index_;
    Map<CodeState> codes_;
    mutable std::string key_;           // key_of's buffer
    std::size_t codes_sweep_at_ = 1024; // the size at which idle codes are next dropped
};

} // namespace quillmoor::share
