// How often a pass code may be tried: the policy under a simulated clock, and a guessing client
// against the running service, with the right code from another address still served.
#include "raw_http_client.h"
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
    for (std::size_t c = 0; c < clients; ++c) {
        turns.emplace(start, c);
    }
    std::size_t checked = 0;
    while (!turns.empty()) {
        const auto [now, client] = turns.top();
        turns.pop();
        if (now - start >= span) {
            continue;
        }
        const std::string who =
            "10.0." + std::to_string(client / 256) + "." + std::to_string(client % 256);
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
    // Then 1, 2, 4, ... seconds, up to an hour, whatever the code.
    for (const long expected :
         {1L, 2L, 4L, 8L, 16L, 32L, 64L, 128L, 256L, 512L, 1024L, 2048L, 3600L, 3600L}) {
        EXPECT_EQ(guard.wait_before("OTHER", "10.0.0.1", now), seconds(expected));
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

TEST(PassGuard, AGuessedCodeHoldsItsGuessersButNotOthers) {
    PassGuard guard;
    const Clock::time_point now{};
    int logged = 0;
    for (int client = 0; client < 30; ++client) {
        logged += guard.failed("CODE", "10.0.1." + std::to_string(client), now) ? 1 : 0;
    }
    EXPECT_EQ(logged, 1) << "one line of the log, not one per try";
    // Every guesser of the code waits, however few tries it made itself...
    EXPECT_TRUE(guard.wait_before("CODE", "10.0.1.3", now));
    // ...but not for another code, and an address that never tried this one is checked at once.
    EXPECT_FALSE(guard.wait_before("OTHER", "10.0.1.3", now));
    EXPECT_FALSE(guard.wait_before("CODE", "10.0.2.1", now));
    // A guesser that then gives the right code is no longer held by the code.
    guard.succeeded("CODE", "10.0.1.3");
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

// One GET from a given source address on 127.0.0.0/8, read to the end: the status, or 0.
int status_from(const char* source, int port, const std::string& target) {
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
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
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
