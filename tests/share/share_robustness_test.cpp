// quillmoor-share under hostile clients: slow and idle connections, oversized heads. Times
// here are limits given to the service and hang guards, never measures (bench/ measures).
#include "raw_http_client.h"
#include "resident_memory.h"
#include "share/share_catalog.h"
#include "share/share_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace quillmoor::share;
using namespace quillmoor::testing;

namespace {

class ShareRobustnessTest : public ::testing::Test {
protected:
    void start(ServerOptions options = {}) {
        write_file(folder_.path() / "快速入门.txt", "hello world");
        server_ = std::make_unique<ShareServer>(ShareCatalog::scan(folder_.path()), options);
        port_ = server_->start("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
        const std::string whole = server_->address_of("快速入门.txt");
        file_ = whole.substr(whole.find("/d/"));
    }
    void TearDown() override {
        if (server_) {
            server_->stop();
        }
    }
    // A resolve and a file fetch on fresh connections, each answered within the guard.
    void expect_answered() {
        const auto resolved =
            fetch(port_, "/baidu/?url=" + *server_->catalog().link_of("快速入门.txt"));
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->status, 200);
        const auto file = fetch(port_, file_, {{"Range", "bytes=6-"}});
        ASSERT_TRUE(file);
        EXPECT_EQ(file->body, "world");
    }

    TempFolder folder_{"quillmoor-share-robust"};
    std::unique_ptr<ShareServer> server_;
    int port_ = 0;
    std::string file_; // path and query of the file's download address
};

// True when the peer closes the connection while a byte of an endless head goes out every
// 50 ms; gives up after the guard.
bool closed_while_trickling(RawClient& client) {
    if (!client.send("GET /d/K0XWRBMe HTTP/1.1\r\nX-Slow: ")) {
        return true;
    }
    for (int i = 0; i < 200; ++i) { // 10 s at most
        if (!client.send("a")) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST_F(ShareRobustnessTest, SlowAndIdleConnectionsDoNotStopOthers) {
    start();
    std::vector<std::unique_ptr<RawClient>> idle;
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<RawClient>(port_));
        slow.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(idle.back()->connected() && slow.back()->connected());
        ASSERT_TRUE(slow.back()->send("G"));
    }
    // Keep-alive clients that have had one answer and now sit on their connection.
    std::vector<std::unique_ptr<RawClient>> kept;
    for (int i = 0; i < 20; ++i) {
        kept.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(kept.back()->send(get_request(file_)));
        ASSERT_TRUE(kept.back()->read_reply());
    }
    const std::string rest = "ET /d/K0XWRBMe HTTP/1.1\r\nHost: x\r\n";
    for (std::size_t round = 0; round < 3; ++round) {
        for (auto& client : slow) {
            client->send(rest.substr(round, 1)); // one byte a round per slow client
        }
        expect_answered();
    }
}

TEST_F(ShareRobustnessTest, OversizedHeadIsRefusedWith431AndTheConnectionClosed) {
    start();
    RawClient client(port_);
    std::string head = "GET /d/K0XWRBMe HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 2000; ++i) {
        head += "X-Filler-" + std::to_string(i) + ": aaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    }
    client.send(head + "\r\n");
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 431);
    EXPECT_TRUE(client.closed_by_peer());

    // An over-long request target is 414 URI Too Long, and closed too.
    RawClient long_target(port_);
    long_target.send("GET /d/" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto too_long = long_target.read_reply();
    ASSERT_TRUE(too_long);
    EXPECT_EQ(too_long->status, 414);
    EXPECT_TRUE(long_target.closed_by_peer());
    expect_answered();
}

TEST_F(ShareRobustnessTest, EndlessHeadsKeepMemoryBounded) {
    start();
    const long before = resident_kb();
    // 20 clients each try to send 50 MB of short header lines; the service stops reading each
    // of them after its per-connection memory.
    std::string lines;
    for (int i = 0; i < 4096; ++i) {
        lines += "X-A: b\r\n";
    }
    std::vector<std::thread> senders;
    for (int c = 0; c < 20; ++c) {
        senders.emplace_back([this, &lines] {
            RawClient client(port_);
            client.send("GET /d/K0XWRBMe HTTP/1.1\r\nHost: x\r\n");
            for (std::size_t sent = 0; sent < (50u << 20); sent += lines.size()) {
                if (!client.send(lines)) {
                    break;
                }
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    const long after = resident_kb();
    EXPECT_LT(after - before, 40 * 1024) << before << " KB before, " << after << " KB after";
    expect_answered();
}

TEST_F(ShareRobustnessTest, AHeadThatTakesTooLongIsCutOff) {
    ServerOptions options;
    options.head_limit = std::chrono::milliseconds(500);
    start(options);
    RawClient client(port_);
    EXPECT_TRUE(closed_while_trickling(client));
}

TEST_F(ShareRobustnessTest, AnIdleKeepAliveConnectionIsClosed) {
    ServerOptions options;
    options.idle_limit = std::chrono::seconds(1);
    start(options);
    RawClient client(port_);
    ASSERT_TRUE(client.send(get_request(file_)));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello world");
    EXPECT_TRUE(client.closed_by_peer()); // within the five-second guard
}
