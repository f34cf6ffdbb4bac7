// The wait loop with several transfers at once, against a real server: each finished transfer
// comes back once, with its outcome and the owner it was added with, whatever the order in
// which they end; a removed transfer never comes back; the stop check ends a wait.
#include "net/multi_loop.h"

#include "net/wait_hook.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <string>

namespace quillmoor {
namespace {

using testing::RawAnswer;
using testing::RawHttpServer;
using testing::RawRequest;

// Discards the body of an answer.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

CurlEasy easy_for(const std::string& url) {
    CurlEasy easy = make_curl_easy();
    EXPECT_NE(easy, nullptr);
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    return easy;
}

// Answers /slow after a while, /fail with nothing at all, anything else at once.
RawHttpServer::Answer answer(const RawRequest& request) {
    if (request.target == "/fail") {
        return std::string(); // the connection closes without an answer
    }
    RawAnswer a;
    a.body = "body of " + request.target;
    a.delay_ms = request.target == "/slow" ? 300 : 0;
    return a;
}

TEST(MultiLoopTest, ReportsEachFinishedTransferWithItsOwnerAndOutcome) {
    RawHttpServer server(answer);
    MultiLoop loop;
    ASSERT_TRUE(loop.ready());
    const std::array<std::string, 4> paths = {"/slow", "/a", "/fail", "/b"};
    std::array<CurlEasy, 4> easies;
    std::array<int, 4> owners{};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        easies[i] = easy_for(server.url(paths[i]));
        ASSERT_EQ(loop.add(easies[i].get(), &owners[i]), CURLM_OK);
    }
    EXPECT_EQ(loop.add(easies[1].get(), &owners[1]), CURLM_ADDED_ALREADY);
    EXPECT_EQ(loop.size(), 4u);

    std::map<int*, CURLcode> finished;
    std::vector<int*> order;
    const auto deadline = MultiLoop::Clock::now() + std::chrono::seconds(20);
    while (finished.size() < paths.size() && MultiLoop::Clock::now() < deadline) {
        ASSERT_EQ(loop.perform(), CURLM_OK);
        while (const auto done = loop.next_finished()) {
            auto* owner = static_cast<int*>(done->owner);
            EXPECT_EQ(finished.count(owner), 0u) << "reported twice";
            finished[owner] = done->result;
            order.push_back(owner);
            loop.remove(done->easy);
        }
        ASSERT_NE(loop.wait(deadline), MultiLoop::Wait::failed);
    }
    ASSERT_EQ(finished.size(), paths.size());
    EXPECT_EQ(finished[&owners[0]], CURLE_OK);
    EXPECT_EQ(finished[&owners[1]], CURLE_OK);
    EXPECT_NE(finished[&owners[2]], CURLE_OK);
    EXPECT_EQ(finished[&owners[3]], CURLE_OK);
    EXPECT_EQ(order.back(), &owners[0]); // the slow one ends last
    EXPECT_EQ(loop.size(), 0u);
}

TEST(MultiLoopTest, RemovedTransferIsNeverReported) {
    RawHttpServer server(answer);
    MultiLoop loop;
    CurlEasy slow = easy_for(server.url("/slow"));
    CurlEasy quick = easy_for(server.url("/a"));
    int slow_owner = 0;
    int quick_owner = 0;
    ASSERT_EQ(loop.add(slow.get(), &slow_owner), CURLM_OK);
    ASSERT_EQ(loop.add(quick.get(), &quick_owner), CURLM_OK);
    ASSERT_EQ(loop.perform(), CURLM_OK);
    loop.remove(slow.get());
    loop.remove(slow.get()); // a second time: nothing happens
    EXPECT_EQ(loop.size(), 1u);

    int reports = 0;
    const auto deadline = MultiLoop::Clock::now() + std::chrono::seconds(2);
    while (MultiLoop::Clock::now() < deadline) {
        ASSERT_EQ(loop.perform(), CURLM_OK);
        while (const auto done = loop.next_finished()) {
            EXPECT_EQ(done->owner, &quick_owner);
            ++reports;
        }
        loop.wait(deadline);
    }
    EXPECT_EQ(reports, 1);
}

TEST(MultiLoopTest, WaitCallsTheHookThenAsksWhetherToStop) {
    RawHttpServer server(answer);
    MultiLoop loop;
    CurlEasy slow = easy_for(server.url("/slow"));
    ASSERT_EQ(loop.add(slow.get(), nullptr), CURLM_OK);
    ASSERT_EQ(loop.perform(), CURLM_OK);
    int hooks = 0;
    const WaitHook previous = set_wait_hook([&hooks] { ++hooks; });
    // The first wait calls the hook at once; the stop check sees what the hook did.
    EXPECT_EQ(loop.wait(MultiLoop::Clock::time_point::max(), [&hooks] { return hooks > 0; }),
              MultiLoop::Wait::stopped);
    EXPECT_EQ(hooks, 1);
    // A deadline already past ends the wait without waiting.
    EXPECT_EQ(loop.wait(MultiLoop::Clock::now()), MultiLoop::Wait::deadline);
    set_wait_hook(previous);
}

} // namespace
} // namespace quillmoor
