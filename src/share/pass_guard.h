// How often a share's pass code may be tried: wrong tries are counted per client address and
// per share code. A few are free; after them each further try waits twice as long as the one
// before (up to an hour), and a try before its time is not checked at all but refused with the
// wait left (429 with Retry-After). A code that keeps being guessed waits the same way for
// every address that has tried it wrongly, while an address that has not still has its try
// checked at once, so that the right code from another client gets through. Counts are
// forgotten a day after their last wrong try. With four-character codes (36^4) this stretches
// an exhaustive search from one address over decades, and from a thousand over years.
// A pure policy: the caller gives the time.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillmoor::share {

struct PassGuardOptions {
    unsigned free_per_client = 5; // wrong tries an address has before it waits
    unsigned free_per_code = 20;  // wrong tries of one code before its guessers wait
    std::chrono::seconds first_wait{1};
    std::chrono::seconds longest_wait{3600};
    std::chrono::seconds forget_after{24 * 3600};
    std::size_t client_limit = 65536; // addresses remembered; the longest quiet go first
};

class PassGuard {
public:
    using Clock = std::chrono::steady_clock;

    explicit PassGuard(PassGuardOptions options = {});

    // nullopt when a try of code's pass code from client is checked now; else how long the
    // client must wait (whole seconds, at least 1).
    std::optional<std::chrono::seconds> wait_before(std::string_view code, std::string_view client,
                                                    Clock::time_point now) const;
    // A wrong pass code for code from client. True when this is worth one line of the log:
    // the code is being guessed (past its free tries) and no such line was due for a minute.
    bool failed(std::string_view code, std::string_view client, Clock::time_point now);
    // The right pass code: client's wrong tries of code are forgiven.
    void succeeded(std::string_view code, std::string_view client);

private:
    struct Count {
        unsigned wrong = 0;
        Clock::time_point last{};
    };
    struct ClientCount : Count {
        std::set<std::string, std::less<>> codes; // tried wrongly; capped, then every code
        bool every_code = false;
    };
    std::chrono::seconds wait_after(const Count& count, unsigned free) const;
    std::optional<std::chrono::seconds> left(const Count& count, unsigned free,
                                             Clock::time_point now) const;
    void make_room(Clock::time_point now);

    PassGuardOptions options_;
    std::unordered_map<std::string, ClientCount> clients_;
    std::map<std::string, Count, std::less<>> codes_;
    std::optional<Clock::time_point> logged_;
};

} // namespace quillmoor::share
