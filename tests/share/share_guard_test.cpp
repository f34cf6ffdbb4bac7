// How often a pass code may be tried: the policy under a simulated clock, and a guessing client
// against the running service, with the right code from another address still served.
#include "raw_http_client.h"
#include "share/forwarded_client.h"
#include "share/pass_guard.h"
#include "share/share_catalog.h"
#include "share/share_link.h"
#include "share/share_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <queue>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace quillmoor::share;
using namespace quillmoor::testing;
using Clock = PassGuard::Clock;
using std::chrono::seconds;

namespace {

// Wrong tries that guessers at full speed get checked within span, each client trying again
// as soon as it is told it may.
std::size_t tries_within(std::size_t clients, Clock::duration span) {
    PassGuard guard;
    const Clock::time_point start{};
    using Turn = std::pair<Clock::time_point, std::size_t>;
    std::priority_queue<Turn, std::vector<Turn>, std::greater<>> turns;
    std::vector<std::string> names;
    for (std::size_t c = 0; c < clients; ++c) {
        turns.emplace(start, c);
        names.push_back("10.0." + std::to_string(c / 256) + "." + std::to_string(c % 256));
    }
    std::size_t checked = 0;
    while (!turns.empty()) {
        const auto [now, client] = turns.top();
        turns.pop();
        if (now - start >= span) {
            continue;
        }
        const std::string& who = names[client];
        if (const auto wait = guard.wait_before("CODE", who, now)) {
            turns.emplace(now + *wait, client);
        } else {
            guard.failed("CODE", who, now);
            ++checked;
            turns.emplace(now + std::chrono::milliseconds(1), client);
        }
    }
    return checked;
}

TEST(PassGuard, WrongTriesWaitLongerAndLongerPerAddress) {
    PassGuard guard;
    Clock::time_point now{};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(guard.wait_before("CODE", "10.0.0.1", now)) << i;
        EXPECT_FALSE(guard.failed("CODE", "10.0.0.1", now));
    }
    EXPECT_FALSE(guard.wait_before("CODE", "10.0.0.1", now)); // the sixth is still checked
    guard.failed("CODE", "10.0.0.1", now);
    // Then 1, 2, 4, ... seconds, up to an hour, for this code; another share is not held.
    for (const long expected :
         {1L, 2L, 4L, 8L, 16L, 32L, 64L, 128L, 256L, 512L, 1024L, 2048L, 3600L, 3600L}) {
        EXPECT_EQ(guard.wait_before("CODE", "10.0.0.1", now), seconds(expected));
        EXPECT_FALSE(guard.wait_before("OTHER", "10.0.0.1", now));
        now += seconds(expected) - std::chrono::milliseconds(1);
        EXPECT_EQ(guard.wait_before("CODE", "10.0.0.1", now), seconds(1)) << "rounded up";
        now += std::chrono::milliseconds(1);
        EXPECT_FALSE(guard.wait_before("CODE", "10.0.0.1", now));
        guard.failed("CODE", "10.0.0.1", now);
    }
    // Another address is checked at once; a day after the last wrong try all is forgotten.
    EXPECT_FALSE(guard.wait_before("CODE", "10.0.0.2", now));
    now += seconds(24 * 3600);
    EXPECT_FALSE(guard.wait_before("CODE", "10.0.0.1", now));
}

TEST(PassGuard, AGuessedCodeHoldsEveryAddressButNotOtherCodes) {
    PassGuard guard;
    const Clock::time_point now{};
    int logged = 0;
    for (int client = 0; client < 30; ++client) {
        logged += guard.failed("CODE", "10.0.1." + std::to_string(client), now) ? 1 : 0;
    }
    EXPECT_EQ(logged, 1) << "one line of the log, not one per try";
    // Every guesser of the code waits, however few tries it made itself, and so does an
    // address that never tried it (new addresses are cheap)...
    EXPECT_TRUE(guard.wait_before("CODE", "10.0.1.3", now));
    EXPECT_TRUE(guard.wait_before("CODE", "10.0.2.1", now));
    // ...but not for another code.
    EXPECT_FALSE(guard.wait_before("OTHER", "10.0.1.3", now));
    // An address that gave the right code before is no longer held by the code.
    guard.succeeded("CODE", "10.0.1.3", now);
    EXPECT_FALSE(guard.wait_before("CODE", "10.0.1.3", now));
    // A minute later the attack is worth a line again.
    EXPECT_FALSE(guard.failed("CODE", "10.0.1.4", now + seconds(59)));
    EXPECT_TRUE(guard.failed("CODE", "10.0.1.4", now + seconds(61)));
}

TEST(PassGuard, AnExhaustiveSearchOutlivesTheLink) {
    constexpr std::size_t half_of_the_codes = 36 * 36 * 36 * 36 / 2;
    const std::size_t one_year = tries_within(1, seconds(365LL * 24 * 3600));
    const std::size_t thousand_a_month = tries_within(1000, seconds(31LL * 24 * 3600));
    EXPECT_LT(one_year, half_of_the_codes);
    EXPECT_LT(thousand_a_month, half_of_the_codes);
    std::printf("checked wrong tries: one address for a year %zu, a thousand for a month %zu "
                "(half the codes: %zu)\n",
                one_year, thousand_a_month, half_of_the_codes);
}

// One try of a wrong pass code as the service makes it: checked (and counted) when the guard
// lets it, else refused. True when it was checked.
bool try_wrong(PassGuard& guard, std::string_view code, const std::string& who,
               Clock::time_point now) {
    if (guard.wait_before(code, who, now)) {
        return false;
    }
    guard.failed(code, who, now);
    return true;
}

std::string address(std::size_t n) {
    return "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." +
           std::to_string(n & 255);
}

// 100,000 addresses each try one code once within an hour, then all of them again in the next
// hour: more addresses than the guard remembers, so the first ones are forgotten before the
// second round. Each round's checked tries stay within the code's allowance, and another share
// stays open to every one of those addresses.
TEST(PassGuard, ACodeIsCappedWhateverTheNumberOfAddresses) {
    const PassGuardOptions options;
    PassGuard guard(options);
    constexpr std::size_t addresses = 100000;
    const auto hour = std::chrono::hours(1);
    const auto step = std::chrono::duration_cast<Clock::duration>(hour) / addresses;
    const std::size_t per_hour = std::size_t(hour / options.code_interval);
    Clock::time_point now{};
    for (int round = 0; round < 2; ++round) {
        std::size_t checked = 0;
        for (std::size_t n = 0; n < addresses; ++n, now += step) {
            checked += try_wrong(guard, "CODE", address(n), now) ? 1 : 0;
            if (n % 9973 == 0) {
                EXPECT_FALSE(guard.wait_before("OTHER", address(n), now)) << n;
            }
        }
        const std::size_t free = round == 0 ? options.free_per_code : 0;
        EXPECT_LE(checked, free + per_hour) << "round " << round;
        EXPECT_GE(checked, free + per_hour - 1) << "the allowance is used, no less";
        EXPECT_LE(guard.pairs(), options.remembered);
    }
    // A thousand such hours, and more: a four-character code lasts years on average.
    const double hours_for_half = 36.0 * 36 * 36 * 36 / 2 / double(per_hour);
    EXPECT_GT(hours_for_half / (24 * 365), 2.0);
}

// The code's allowance at its edges: the free tries, the first one past them, the refill.
TEST(PassGuard, TheCapAtEqualityAndOnePast) {
    PassGuardOptions options;
    options.free_per_code = 20;
    options.code_interval = seconds(180);
    PassGuard guard(options);
    const Clock::time_point start{};
    std::size_t next_address = 0;
    for (unsigned i = 0; i < 19; ++i) {
        ASSERT_TRUE(try_wrong(guard, "CODE", address(next_address++), start));
    }
    struct Step {
        Clock::duration at;
        long wait; // 0: checked
    };
    using std::chrono::milliseconds;
    const Step steps[] = {
        {seconds(0), 0},                     // the 20th: still free
        {seconds(0), 180},                   // the 21st waits one interval
        {seconds(179), 1},                   // rounded up
        {seconds(180) - milliseconds(1), 1}, // one past the edge
        {seconds(180), 0},                   // at the edge: checked
        {seconds(180), 180},                 // and the next waits a whole interval again
        {seconds(180 * 7), 0},               // six quiet intervals refill the
        {seconds(180 * 7), 0},               // allowance by six tries...
        {seconds(180 * 7), 0},               //
        {seconds(180 * 7), 0},               //
        {seconds(180 * 7), 0},               //
        {seconds(180 * 7), 0},               //
        {seconds(180 * 7), 180},             // ...and no more
    };
    for (const Step& step : steps) {
        const std::string who = address(next_address++);
        const auto wait = guard.wait_before("CODE", who, start + step.at);
        EXPECT_EQ(wait.value_or(seconds(0)), seconds(step.wait))
            << "at " << std::chrono::duration<double>(step.at).count() << " s";
        if (!wait) {
            guard.failed("CODE", who, start + step.at);
        }
    }
}

// The guard remembers four pairs: addresses that capped a code are forgotten while it waits,
// and it still waits; one guessing address never holds another share, which a client that gave
// its right code earlier also reaches through the attack on the first.
TEST(PassGuard, ForgettingAnAddressNeverClearsItsCodesWait) {
    PassGuardOptions options;
    options.remembered = 4;
    PassGuard guard(options);
    const Clock::time_point now{};
    guard.succeeded("CODE", "10.9.9.9", now);
    for (std::size_t n = 0; n < options.free_per_code; ++n) {
        ASSERT_TRUE(try_wrong(guard, "CODE", address(n), now));
    }
    for (std::size_t n = 1000; n < 1010; ++n) { // other shares' guessers push them out
        guard.failed("ELSE" + std::to_string(n), address(n), now);
    }
    EXPECT_LE(guard.pairs(), 4u);
    for (std::size_t n = 0; n < options.free_per_code; ++n) {
        EXPECT_EQ(guard.wait_before("CODE", address(n), now), options.code_interval) << n;
        EXPECT_FALSE(guard.wait_before("OTHER", address(n), now)) << n;
    }
    // The receiver that proved itself was forgotten too: it waits like the rest...
    EXPECT_TRUE(guard.wait_before("CODE", "10.9.9.9", now));
    // ...while one remembered gets through.
    guard.succeeded("CODE", "10.9.9.8", now);
    EXPECT_FALSE(guard.wait_before("CODE", "10.9.9.8", now));
}

// One address guesses one share for a week, as fast as it is let, and the right code of
// another share from that same address is checked at every moment.
TEST(PassGuard, AGuesserNeverHoldsAnotherShare) {
    PassGuard guard;
    Clock::time_point now{};
    const Clock::time_point end = now + std::chrono::hours(24 * 7);
    std::size_t checked = 0;
    while (now < end) {
        if (const auto wait = guard.wait_before("CODE", "10.0.0.1", now)) {
            EXPECT_FALSE(guard.wait_before("OTHER", "10.0.0.1", now));
            now += *wait;
            continue;
        }
        guard.failed("CODE", "10.0.0.1", now);
        ++checked;
    }
    guard.succeeded("OTHER", "10.0.0.1", now);
    EXPECT_FALSE(guard.wait_before("OTHER", "10.0.0.1", now));
    EXPECT_LT(checked, 24u * 7 + 20) << "about one an hour once the backoff is at its longest";
}

// Full and busy: 300,000 addresses spread over 10,000 shares, each trying once within an hour,
// against a guard that remembers 65,536 pairs: the checked tries fill it three times over.
// What it holds stays bounded, each share keeps its cap, and the run is 300,000 decisions on a
// full guard (a scan of what is remembered per try would be some 10^10 steps and could not
// finish; bench/share-load.sh measures the time per answer).
TEST(PassGuard, AFullGuardStaysBoundedAndKeepsEveryCap) {
    const PassGuardOptions options;
    PassGuard guard(options);
    constexpr std::size_t addresses = 300000;
    constexpr std::size_t shares = 10000;
    const auto span = std::chrono::hours(1);
    const auto step = std::chrono::duration_cast<Clock::duration>(span) / addresses;
    std::vector<std::size_t> checked(shares);
    Clock::time_point now{};
    for (std::size_t n = 0; n < addresses; ++n, now += step) {
        const std::size_t share = n % shares;
        checked[share] += try_wrong(guard, "CODE" + std::to_string(share), address(n), now);
    }
    EXPECT_EQ(guard.pairs(), options.remembered);
    EXPECT_LE(guard.codes(), shares);
    for (std::size_t share = 0; share < shares; ++share) {
        EXPECT_LE(checked[share], options.free_per_code + std::size_t(span / options.code_interval))
            << share;
    }
}

// One GET from a given source address on 127.0.0.0/8, read to the end: the status, or 0.
int status_from(const char* source, int port, const std::string& target,
                const std::string& more_headers = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    timeval guard{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string request = "GET " + target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                    more_headers + "\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char piece[4096];
            ssize_t n;
            while ((n = ::recv(fd, piece, sizeof piece, 0)) > 0) {
                reply.append(piece, std::size_t(n));
            }
        }
    }
    ::close(fd);
    return reply.size() > 12 && reply.starts_with("HTTP/1.1 ") ? std::stoi(reply.substr(9, 3)) : 0;
}

TEST(PassGuardService, AGuesserIsSlowedAndTheRightCodeFromElsewhereIsServed) {
    TempFolder folder("quillmoor-share-guard");
    write_file(folder.path() / "a.txt", "hello world");
    ShareServer server(ShareCatalog::scan(folder.path()));
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const std::string link = *server.catalog().link_of("a.txt");
    const std::string pass = link.substr(link.find("?pwd=") + 5);
    const std::string bare = link.substr(0, link.find('?'));
    std::string wrong = pass;
    wrong[0] = wrong[0] == 'z' ? 'y' : 'z';

    // Ten seconds of guessing at full speed over one kept connection.
    RawClient guesser(port);
    int checked = 0;
    int refused = 0;
    std::string retry_after;
    const auto until = std::chrono::steady_clock::now() + seconds(10);
    for (int i = 0; i < 1000000 && std::chrono::steady_clock::now() < until; ++i) {
        ASSERT_TRUE(guesser.send(get_request("/baidu/?url=" + bare + "?pwd=" + wrong)));
        const auto reply = guesser.read_reply();
        ASSERT_TRUE(reply);
        if (reply->status == 403) {
            ++checked;
        } else {
            ASSERT_EQ(reply->status, 429) << reply->body;
            ++refused;
            retry_after = reply->header("retry-after");
            EXPECT_EQ(reply->body.find("download"), std::string::npos);
        }
    }
    std::printf("in 10 s: %d tries checked, %d refused with 429\n", checked, refused);
    EXPECT_GE(checked, 5);
    EXPECT_LE(checked, 10); // five free, then after 1, 2 and 4 s
    EXPECT_GT(refused, 0);
    EXPECT_FALSE(retry_after.empty());
    // The right code from the guessing address waits too: nothing tells it that it was right.
    EXPECT_EQ(status_from("127.0.0.1", port, "/baidu/?url=" + link), 429);
    // From another address the right code is served at once; a case-changed one is not.
    EXPECT_EQ(status_from("127.0.0.2", port, "/baidu/?url=" + link), 200);
    std::string upper = pass;
    for (char& c : upper) {
        c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    if (upper != pass) {
        EXPECT_EQ(status_from("127.0.0.3", port, "/baidu/?url=" + bare + "?pwd=" + upper), 403);
    }
    server.stop();
}

TEST(PassGuardService, ACodeUnderAttackIsSaidOnceOnStderr) {
    TempFolder folder("quillmoor-share-guard");
    write_file(folder.path() / "a.txt", "hello world");
    ShareServer server(ShareCatalog::scan(folder.path()));
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const std::string link = *server.catalog().link_of("a.txt");
    const std::string bare = link.substr(0, link.find('?'));
    ::testing::internal::CaptureStderr();
    // Forty wrong tries from eight addresses: past the code's twenty free ones.
    for (int i = 0; i < 40; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i % 8);
        status_from(source.c_str(), port, "/baidu/?url=" + bare + "?pwd=0000");
    }
    server.stop();
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    for (std::size_t at = said.find("is being guessed"); at != std::string::npos;
         at = said.find("is being guessed", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << said;
    EXPECT_NE(said.find("a.txt"), std::string::npos) << said;
}

} // namespace

namespace {

// A share's link split for asking: the bare link, its pass code, and a wrong one.
struct Asked {
    std::string bare;
    std::string pass;
    std::string wrong;
};

Asked asked_of(const std::string& link) {
    Asked out;
    out.bare = link.substr(0, link.find('?'));
    out.pass = link.substr(link.find("?pwd=") + 5);
    out.wrong = out.pass;
    out.wrong[0] = out.wrong[0] == 'z' ? 'y' : 'z';
    return out;
}

// 200 source addresses on 127.0.0.0/8 each guess one share's pass code once: twenty are
// checked, the rest refused with 429 however new their address; a guesser still opens another
// share with its right code at once, as a resolve and as a page.
TEST(PassGuardService, ManyAddressesGuessingOneCodeGetItsAllowanceOnly) {
    TempFolder folder("quillmoor-share-guard");
    write_file(folder.path() / "a.txt", "hello world");
    write_file(folder.path() / "b.txt", "other file");
    ShareServer server(ShareCatalog::scan(folder.path()));
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const Asked a = asked_of(*server.catalog().link_of("a.txt"));
    const Asked b = asked_of(*server.catalog().link_of("b.txt"));
    ::testing::internal::CaptureStderr();
    int checked = 0;
    int refused = 0;
    for (int n = 0; n < 200; ++n) {
        const std::string source =
            "127.2." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
        const int status =
            status_from(source.c_str(), port, "/baidu/?url=" + a.bare + "?pwd=" + a.wrong);
        checked += status == 403 ? 1 : 0;
        refused += status == 429 ? 1 : 0;
    }
    EXPECT_EQ(checked, int(PassGuardOptions{}.free_per_code));
    EXPECT_EQ(refused, 200 - checked);
    // The share under attack: its rightful receivers wait too (the owner gives it a new code).
    EXPECT_EQ(status_from("127.3.0.1", port, "/baidu/?url=" + a.bare + "?pwd=" + a.pass), 429);
    // Another share, from a guessing address and from a new one: served.
    EXPECT_EQ(status_from("127.2.0.1", port, "/baidu/?url=" + b.bare + "?pwd=" + b.pass), 200);
    EXPECT_EQ(status_from("127.3.0.2", port, "/baidu/?url=" + b.bare + "?pwd=" + b.pass), 200);
    const std::string b_code = b.bare.substr(b.bare.rfind('/') + 1);
    EXPECT_EQ(status_from("127.2.0.1", port, "/s/" + b_code + "?pwd=" + b.pass), 200);
    server.stop();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is being guessed"), std::string::npos) << said;
    EXPECT_NE(said.find("--new-pass-code"), std::string::npos) << said;
}

// Wrong tries of one share from 127.0.0.1, past the address's own free ones: the right code
// of another share from 127.0.0.1 is served (every local user shares that address).
TEST(PassGuardService, WrongTriesOfOneShareNeverHoldAnotherFromTheSameAddress) {
    TempFolder folder("quillmoor-share-guard");
    write_file(folder.path() / "a.txt", "hello world");
    write_file(folder.path() / "b.txt", "other file");
    ShareServer server(ShareCatalog::scan(folder.path()));
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const Asked a = asked_of(*server.catalog().link_of("a.txt"));
    const Asked b = asked_of(*server.catalog().link_of("b.txt"));
    std::vector<int> statuses;
    for (int i = 0; i < 8; ++i) {
        statuses.push_back(
            status_from("127.0.0.1", port, "/baidu/?url=" + a.bare + "?pwd=" + a.wrong));
    }
    EXPECT_EQ(statuses.back(), 429) << "the address waits for that share";
    EXPECT_EQ(status_from("127.0.0.1", port, "/baidu/?url=" + b.bare + "?pwd=" + b.pass), 200);
    const std::string b_code = b.bare.substr(b.bare.rfind('/') + 1);
    EXPECT_EQ(status_from("127.0.0.1", port, "/s/" + b_code + "?pwd=" + b.pass), 200);
    server.stop();
}

} // namespace

namespace {

// Behind a trusted proxy (127.0.0.1 here) each client it names has its own allowance at a
// code; the same header from any other peer is ignored, so a direct client cannot pose as many.
TEST(PassGuardService, OnlyATrustedProxyNamesTheClient) {
    TempFolder folder("quillmoor-share-guard");
    write_file(folder.path() / "a.txt", "hello world");
    ServerOptions options;
    options.trusted_proxies.push_back(*parse_network("127.0.0.1"));
    ShareServer server(ShareCatalog::scan(folder.path()), options);
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const Asked a = asked_of(*server.catalog().link_of("a.txt"));
    const std::string wrong = "/baidu/?url=" + a.bare + "?pwd=" + a.wrong;
    const std::string right = "/baidu/?url=" + a.bare + "?pwd=" + a.pass;
    const auto via = [](const std::string& client) {
        return "X-Forwarded-For: 198.51.100.9, " + client + "\r\n";
    };
    // A guessing client through the proxy waits after its five free tries...
    std::vector<int> guessing;
    for (int i = 0; i < 7; ++i) {
        guessing.push_back(status_from("127.0.0.1", port, wrong, via("203.0.113.1")));
    }
    EXPECT_EQ(guessing[4], 403);
    EXPECT_EQ(guessing[6], 429);
    // ...while another client through the same proxy is served.
    EXPECT_EQ(status_from("127.0.0.1", port, right, via("203.0.113.2")), 200);
    // A direct peer that is no proxy names a new client each time: ignored, it is itself.
    std::vector<int> direct;
    for (int i = 0; i < 7; ++i) {
        direct.push_back(
            status_from("127.0.0.7", port, wrong, via("203.0.114." + std::to_string(i))));
    }
    EXPECT_EQ(direct[4], 403);
    EXPECT_EQ(direct[6], 429);
    EXPECT_EQ(status_from("127.0.0.7", port, right, via("203.0.114.99")), 429);
    server.stop();
}

} // namespace
