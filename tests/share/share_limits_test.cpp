// quillmoor-share's HTTP/1.1 framing rules and its connection limits, spoken to through raw
// sockets on 127.0.0.1.
#include "download_reports.h"
#include "ranged_answer.h"
#include "raw_http_client.h"
#include "share/share_catalog.h"
#include "share/share_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace quillmoor::share;
using namespace quillmoor::testing;
using namespace std::string_literals;

namespace {

class ShareLimitsTest : public ::testing::Test {
protected:
    void start(ServerOptions options = {}) {
        write_file(folder_.path() / "a.txt", "hello world");
        server_ = std::make_unique<ShareServer>(ShareCatalog::scan(folder_.path()), options);
        port_ = server_->start("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
        const std::string whole = server_->address_of("a.txt");
        file_ = whole.substr(whole.find("/d/"));
    }
    void TearDown() override {
        if (server_) {
            server_->stop();
        }
    }
    // A fetch of the file on a fresh connection, answered within the guard.
    void expect_answered() {
        const auto file = fetch(port_, file_);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->body, "hello world");
    }

    TempFolder folder_{"quillmoor-share-limits"};
    std::unique_ptr<ShareServer> server_;
    int port_ = 0;
    std::string file_;
};

} // namespace

TEST_F(ShareLimitsTest, FramingThatTwoPartiesCouldReadDifferentlyIsRefusedAndClosed) {
    start();
    const struct {
        const char* what;
        std::string head; // after the request line
        int status;
    } cases[] = {
        {"two different lengths", "Host: a\r\nContent-Length: 0\r\nContent-Length: 45\r\n", 400},
        {"a signed length", "Host: a\r\nContent-Length: +0\r\n", 400},
        {"a list as length", "Host: a\r\nContent-Length: 0, 0\r\n", 400},
        {"a length in hex", "Host: a\r\nContent-Length: 0x0\r\n", 400},
        {"no Host", "Accept: */*\r\n", 400},
        {"two Hosts", "Host: a\r\nHost: b\r\n", 400},
        {"a bare CR in a value", "Host: a\r\nX-Note: a\rb\r\n", 400},
        {"a bare LF in a value", "Host: a\r\nX-Note: a\nb\r\n", 400},
        {"a NUL in a name", "Host: a\r\nX-N\0ote: ab\r\n"s, 400},
        {"a NUL in a value", "Host: x\0y\r\n"s, 400},
        {"a NUL in a length",
         "Host: a\r\nContent-Length: 0\0"s
         "142\r\n",
         400},
        {"a folded Content-Length", "Host: a\r\nContent-Length:\r\n 142\r\n", 400},
        {"a length folded after 0", "Host: a\r\nContent-Length: 0\r\n 142\r\n", 400},
        {"a folded ordinary header", "Host: a\r\nX-Note: a\r\n\tb\r\n", 400},
        {"a CR alone ending a line", "Host: a\rX-Note: b\r\n", 400},
    };
    // Each head is followed by a request that a party reading it differently would take for a
    // second one (as a body of 142 bytes, or after the head): it is never answered.
    const std::string hidden = get_request(file_, {{"Range", "bytes=0-4"}});
    for (const auto& c : cases) {
        RawClient client(port_);
        ASSERT_TRUE(client.send("GET " + file_ + " HTTP/1.1\r\n" + c.head + "\r\n" + hidden))
            << c.what;
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what;
        EXPECT_EQ(reply->body.find("hello"), std::string::npos) << c.what;
        EXPECT_FALSE(client.read_reply()) << c.what << ": a second answer";
        EXPECT_TRUE(client.closed_by_peer()) << c.what;
    }
}

TEST_F(ShareLimitsTest, SoundHeadsAndAbsoluteTargetsAreServed) {
    start();
    const struct {
        const char* what;
        std::string request;
    } cases[] = {
        {"the same length twice",
         "GET " + file_ + " HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"},
        {"an absolute target", "GET http://127.0.0.1" + file_ + " HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"an absolute target in capitals",
         "GET HTTP://Example.COM:8080" + file_ + " HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"HTTP/1.0 without Host", "GET " + file_ + " HTTP/1.0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RawClient client(port_);
        ASSERT_TRUE(client.send(c.request)) << c.what;
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, 200) << c.what;
        EXPECT_EQ(reply->body, "hello world") << c.what;
    }
    // A resolve in absolute form too.
    RawClient client(port_);
    ASSERT_TRUE(client.send("GET http://127.0.0.1/baidu/?url=" +
                            *server_->catalog().link_of("a.txt") + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("\"md5\": \"5eb63bbbe01eeed093cb22bb8f5acdc3\""), std::string::npos);
}

TEST_F(ShareLimitsTest, ARowOfPipelinedRequestsIsAnsweredInOrder) {
    start();
    // More requests than one connection's memory holds, sent at once: each is answered, in
    // order, and the connection stays open.
    std::string row;
    constexpr int count = 600;
    for (int i = 0; i < count; ++i) {
        const int first = i % 11;
        row += get_request(
            file_, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first)}});
    }
    ASSERT_GT(row.size(), 32u * 1024);
    RawClient client(port_);
    std::thread sender([&client, &row] { client.send(row); });
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        const auto reply = client.read_reply();
        if (!reply) {
            break;
        }
        EXPECT_EQ(reply->status, 206) << i;
        EXPECT_EQ(reply->body, std::string(1, "hello world"[i % 11])) << i;
        ++answered;
    }
    sender.join();
    EXPECT_EQ(answered, count);
    ASSERT_TRUE(client.send(get_request(file_)));
    const auto last = client.read_reply();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, "hello world");
}

TEST_F(ShareLimitsTest, AtTheLimitTheLongestIdleConnectionsMakeRoom) {
    ServerOptions options;
    options.connection_limit = 20;
    start(options);
    // Ten keep-alive connections that were answered once, then ten that never ask.
    std::vector<std::unique_ptr<RawClient>> kept;
    for (int i = 0; i < 10; ++i) {
        kept.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(kept.back()->send(get_request(file_)));
        ASSERT_TRUE(kept.back()->read_reply());
    }
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 10; ++i) {
        silent.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(silent.back()->connected());
    }
    // Full: each new connection is served, and the connection idle longest is closed for it.
    for (int probe = 0; probe < 5; ++probe) {
        expect_answered();
    }
    EXPECT_TRUE(kept.front()->closed_by_peer());
    // The connections that came last are still served.
    ASSERT_TRUE(silent.back()->send(get_request(file_)));
    const auto reply = silent.back()->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello world");
}

TEST_F(ShareLimitsTest, OneClientAddressGetsNoMoreThanItsShare) {
    ServerOptions options;
    options.client_limit = 5;
    start(options);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(held.back()->send(get_request(file_)));
        ASSERT_TRUE(held.back()->read_reply());
    }
    RawClient sixth(port_);
    EXPECT_TRUE(sixth.closed_by_peer());
    held.pop_back();
    // Room again once one of them has gone (closed on the service's side within a round).
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        const auto file = fetch(port_, file_);
        served = file && file->body == "hello world";
        if (!served) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(served);
}

TEST_F(ShareLimitsTest, AFileThatShrinksWhileSentHasItsConnectionClosed) {
    // As in the program: SIGPIPE ignored, so that files go out through sendfile().
    std::signal(SIGPIPE, SIG_IGN);
    start();
    const std::string big(32 * 1024 * 1024, 'x');
    write_file(folder_.path() / "big.bin", big);
    server_->catalog().rescan();
    const std::string whole = server_->address_of("big.bin");
    ASSERT_FALSE(whole.empty());
    RawClient client(port_);
    ASSERT_TRUE(client.send(get_request(whole.substr(whole.find("/d/")))));
    // The answer has begun (the socket buffers fill while nothing is read); then the file
    // loses most of its bytes. The connection ends within the guard, long before the idle
    // limit (10 s) would end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::resize_file(folder_.path() / "big.bin", 1000);
    EXPECT_TRUE(client.closed_by_peer());
}

// A request line without a version (HTTP/0.9, nothing after it) is answered 400 at once and
// the connection closed, not left to its idle limit.
TEST_F(ShareLimitsTest, AnHttp09RequestIsRefusedAtOnce) {
    start();
    for (const std::string& request : {"GET /\r\n"s, "GET " + file_ + "\r\n"}) {
        RawClient client(port_);
        ASSERT_TRUE(client.send(request));
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply) << request;
        EXPECT_EQ(reply->status, 400) << request;
        EXPECT_TRUE(client.closed_by_peer());
    }
    expect_answered();
}
