// The resolve command's core against a resolver on 127.0.0.1 whose answers the test sets.
#include "raw_http_server.h"
#include "resolve/resolve.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillmoor;

namespace {

Text cp936(const std::string& utf8) {
    return utf8_to_cp936(utf8);
}

std::string percent_decoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A resolver that answers every request with the text the test gives it.
class FakeResolver {
public:
    Text host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    void answer(const std::string& text) {
        std::lock_guard lock(mutex_);
        answer_ = text;
    }

private:
    std::mutex mutex_;
    std::string answer_;
    quillmoor::testing::RawHttpServer server_{[this](const quillmoor::testing::RawRequest&) {
        std::lock_guard lock(mutex_);
        return quillmoor::testing::RawAnswer{
            200, "OK", {{"Content-Type", "application/json"}}, answer_, 0};
    }};
};

// What peer sends until marker has arrived (or the connection ends).
std::string received_until(int peer, std::string_view marker) {
    std::string received;
    char buffer[1024];
    while (received.find(marker) == std::string::npos) {
        const auto got = ::recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received.append(buffer, std::size_t(got));
    }
    return received;
}

// A loopback port that takes each request and closes the connection without an answer.
class SilentPeer {
public:
    Text host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    // The request line of the last request.
    std::string request_line() const {
        const auto requests = server_.requests();
        return requests.empty() ? std::string() : requests.back().request_line();
    }

private:
    quillmoor::testing::RawHttpServer server_{[](const quillmoor::testing::RawRequest&) {
        return std::string();
    }};
};

// A resolver that answers with a head and then sends a body piece by piece until the client
// goes away or the whole body is out. It counts what it sent and whether the client closed.
class StreamingPeer {
public:
    struct Plan {
        std::string head;      // status line, header lines and the empty line
        std::string piece;     // sent again and again after the head
        std::size_t total = 0; // bytes of body (pieces) to send at most
        int pause_ms = 0;      // between pieces
    };

    explicit StreamingPeer(Plan plan) : plan_(std::move(plan)) {
        fd_ = quillmoor::testing::listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamingPeer() {
        stopping_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
        thread_.join();
    }
    Text host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::size_t sent() const { return sent_; }
    bool client_closed() const { return client_closed_; }

private:
    void serve() {
        const int peer = ::accept(fd_.get(), nullptr, nullptr);
        if (peer < 0) {
            return;
        }
        received_until(peer, "\r\n\r\n");
        bool ok = send_all(peer, plan_.head);
        std::size_t body = 0;
        while (ok && body < plan_.total && !stopping_) {
            ok = send_all(peer, plan_.piece);
            body += plan_.piece.size();
            if (plan_.pause_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(plan_.pause_ms));
            }
        }
        client_closed_ = !ok;
        ::close(peer);
    }
    bool send_all(int peer, std::string_view bytes) {
        while (!bytes.empty()) {
            const auto n = ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent_ += std::size_t(n);
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }

    Plan plan_;
    quillmoor::FileDescriptor fd_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> client_closed_{false};
    std::thread thread_;
};

void expect_failed_answer(const ShareFacts& facts, const std::string& what) {
    EXPECT_EQ(facts.response_text, "") << what;
    EXPECT_EQ(facts.file_name, "") << what;
    EXPECT_EQ(facts.file_size, "") << what;
    EXPECT_EQ(facts.download_url, "") << what;
    EXPECT_EQ(facts.file_md5, "") << what;
}

const std::string fields =
    R"({"name": "a.bin", "size": "1", "download": "http://127.0.0.1:1/d/x", "md5": "m", )";

} // namespace

TEST(ResolveShare, ReadsTheFourFieldsByTheirMarkers) {
    const struct {
        std::string answer;
        std::string name; // UTF-8
        std::string size, download, md5;
    } cases[] = {
        {R"({"name": "\u5feb\u901f\u5165\u95e8.txt", "size": "11", "download": "http://127.0.0.1:1/d/K0XWRBMe", "md5": "5eb63bbbe01eeed093cb22bb8f5acdc3", "share": "x"})",
         "快速入门.txt", "11", "http://127.0.0.1:1/d/K0XWRBMe", "5eb63bbbe01eeed093cb22bb8f5acdc3"},
        // a name or MD5 as last member has no ", " after it; a size does not need one
        {R"({"md5": "m", "download": "d", "name": "n"})", "", "", "d", "m"},
        {R"({"download": "d", "name": "n", "md5": "m"})", "n", "", "d", ""},
        {R"({"name": "n", "download": "d", "size": "7"})", "n", "7", "d", ""},
        {R"({"name": "n", "size": 7, "md5": "m", "x": 1})", "n", "", "", "m"},
        // escapes outside the name are kept as written
        {R"({"name": "it's", "size": "1\u0030", "download": "http:\/\/h\/d", "md5": "m", "e": 0})",
         "it's", "1\\u0030", "http:\\/\\/h\\/d", "m"},
        // bytes after a NUL are not part of the answer
        {std::string("{\"name\": \"a\", \"size\": \"1\"\0, \"download\": \"d\", \"md5\": \"m\", }",
                     56),
         "a", "1", "", ""},
        {"<html>404 Not Found</html>", "", "", "", ""},
        {"", "", "", "", ""},
    };
    FakeResolver resolver;
    for (const auto& c : cases) {
        resolver.answer(c.answer);
        const ShareFacts facts = resolve_share(resolver.host(), "http://pan.baidu.com/s/K0XWRBMe");
        EXPECT_EQ(facts.response_text, c.answer.substr(0, c.answer.find('\0'))) << c.answer;
        EXPECT_EQ(facts.file_name, cp936(c.name)) << c.answer;
        EXPECT_EQ(facts.file_size, c.size) << c.answer;
        EXPECT_EQ(facts.download_url, c.download) << c.answer;
        EXPECT_EQ(facts.file_md5, c.md5) << c.answer;
    }
}

TEST(ResolveShare, SendsTheLinkAsTyped) {
    SilentPeer resolver;
    for (const Text& link :
         {Text(), Text("http://pan.baidu.com/s/K0XWRBMe"), Text(" a b&c=d "),
          cp936("http://pan.baidu.com/s/快速"), Text("http://pan.baidu.com/s/x?pwd=1")}) {
        resolve_share(resolver.host(), link);
        const std::string line = resolver.request_line();
        const std::string prefix = "GET /baidu/?url=";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const std::string sent = line.substr(prefix.size(), line.rfind(" HTTP/") - prefix.size());
        // Bytes that cannot travel in a request line arrive percent-encoded, the rest as typed.
        EXPECT_EQ(percent_decoded(sent), link) << line;
        EXPECT_EQ(sent.find_first_of(" \x80\xBF"), std::string::npos) << line;
    }
}

TEST(ResolveShare, NoAnswerLeavesEveryFieldEmpty) {
    SilentPeer silent;
    for (const Text& host :
         {"127.0.0.1:" + std::to_string(quillmoor::testing::unused_local_port()), silent.host()}) {
        const ShareFacts facts = resolve_share(host, "http://pan.baidu.com/s/K0XWRBMe");
        EXPECT_EQ(facts.response_text, "") << host;
        EXPECT_EQ(facts.file_name, "") << host;
        EXPECT_EQ(facts.file_size, "") << host;
        EXPECT_EQ(facts.download_url, "") << host;
        EXPECT_EQ(facts.file_md5, "") << host;
        EXPECT_EQ(facts.resolver_status, 0) << host;
    }
}

TEST(ResolveShare, KeepsTheStatusAndReasonOfTheAnswer) {
    const struct {
        int status;
        std::string reason;
        std::string body;
    } cases[] = {
        {200, "OK", R"({"name": "n", "download": "d", "md5": "m", })"},
        {404, "Not Found", "unknown share link"},
        {503, "Slow \x01 Down", ""},
        {500, "", "{}"},
    };
    for (const auto& c : cases) {
        quillmoor::testing::RawHttpServer resolver([&c](const quillmoor::testing::RawRequest&) {
            return quillmoor::testing::RawAnswer{c.status, c.reason, {}, c.body, 0};
        });
        const ShareFacts facts =
            resolve_share("127.0.0.1:" + std::to_string(resolver.port()), "LINK");
        EXPECT_EQ(facts.resolver_status, c.status);
        EXPECT_EQ(facts.resolver_reason, c.reason);
        EXPECT_EQ(facts.response_text, c.body);
    }
}

// An answer of up to 1 MiB is read; a longer one is a failed answer, however its end is told.
TEST(ResolveShare, AnswerUpToTheLimitIsRead) {
    const std::string at_limit = fields + std::string(resolve_answer_limit - fields.size(), ' ');
    const auto announced = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    };
    const auto until_close = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    };
    const auto chunked = [](const std::string& body) {
        std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size(); at += 0x4000) {
            const std::string piece = body.substr(at, 0x4000);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            out += std::string(size) + "\r\n" + piece + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    const struct {
        const char* what;
        std::string (*answer)(const std::string&);
    } framings[] = {
        {"Content-Length", announced}, {"until the close", until_close}, {"chunked", chunked}};
    for (const auto& f : framings) {
        std::string body;
        quillmoor::testing::RawHttpServer resolver(
            [&](const quillmoor::testing::RawRequest&) { return f.answer(body); });
        const Text host = "127.0.0.1:" + std::to_string(resolver.port());
        body = at_limit;
        const ShareFacts facts = resolve_share(host, "l");
        EXPECT_EQ(facts.response_text.size(), resolve_answer_limit) << f.what;
        EXPECT_EQ(facts.download_url, "http://127.0.0.1:1/d/x") << f.what;
        body = at_limit + " ";
        expect_failed_answer(resolve_share(host, "l"), std::string(f.what) + ", one byte over");
    }
}

// A resolver that sends without end is cut off soon after the limit: the client stops reading
// and closes, long before the server has sent everything, and nothing of it is used.
TEST(ResolveShare, EndlessAnswerIsCutOffAtTheLimit) {
    const std::size_t endless = 256u * 1024 * 1024;
    const std::string piece(16 * 1024, 'x');
    const struct {
        const char* what;
        std::string head;
        std::string piece;
    } cases[] = {
        {"body until the connection closes",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + fields, piece},
        {"body of an announced length",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(endless) + "\r\n\r\n" + fields,
         piece},
        {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "4000\r\n" + piece + "\r\n"},
        {"header lines without end", "HTTP/1.1 200 OK\r\n", "X-Pad: " + piece + "\r\n"},
    };
    for (const auto& c : cases) {
        StreamingPeer peer({c.head, c.piece, endless, 0});
        expect_failed_answer(resolve_share(peer.host(), "l"), c.what);
        // The server notices the close on a later send; it has sent a bounded part by then.
        for (int i = 0; i < 1000 && !peer.client_closed(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(peer.client_closed()) << c.what;
        EXPECT_LT(peer.sent(), endless / 4) << c.what;
    }
}

// A resolver that drips its answer a few bytes at a time (fast enough for the no-progress
// limit) is given up at the overall deadline.
TEST(ResolveShare, DrippingAnswerEndsAtTheDeadline) {
    // Were there no deadline, the drip would end after a few minutes with the fields whole,
    // and the answer would not be empty: this fails rather than hangs.
    StreamingPeer peer(
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + fields, "abc", 3 * 5 * 200, 200});
    expect_failed_answer(resolve_share(peer.host(), "l", 1000), "dripping answer");
}

TEST(ResultLines, FourPiecesEachBetweenLineBreaks) {
    ShareFacts facts;
    facts.file_name = cp936("快速入门.txt");
    facts.file_size = "11";
    facts.download_url = "http://h/d/x";
    facts.file_md5 = "abc";
    const auto lines = result_lines(facts);
    EXPECT_EQ(lines[0], cp936("\r\n文件名称：快速入门.txt\r\n"));
    EXPECT_EQ(lines[1], cp936("\r\n文件尺寸：11\r\n"));
    EXPECT_EQ(lines[2], cp936("\r\n文件 MD5：abc\r\n"));
    EXPECT_EQ(lines[3], cp936("\r\n文件地址：http://h/d/x\r\n"));
    EXPECT_EQ(result_lines(ShareFacts{})[0], cp936("\r\n文件名称：\r\n"));
}

TEST(ResolverHost, EnvironmentOverridesTheDefault) {
    const struct {
        const char* value; // nullptr: unset
        const char* host;
    } cases[] = {
        {nullptr, "127.0.0.1:18936"},
        {"", "127.0.0.1:18936"},
        {"127.0.0.1:4000", "127.0.0.1:4000"},
        {"localhost", "localhost"},
    };
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            ::setenv("QUILLMOOR_RESOLVER", c.value, 1);
        } else {
            ::unsetenv("QUILLMOOR_RESOLVER");
        }
        EXPECT_EQ(resolver_host_from_environment(), c.host) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("QUILLMOOR_RESOLVER");
}

TEST(SafeFileName, KeepsTheDownloadInsideItsFolder) {
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"", ""},
        {"report.txt", "report.txt"},
        {".", "_"},
        {"..", "__"},
        {"...", "___"},
        {".profile", "_profile"},
        {"..bashrc", "__bashrc"},
        {". x", "_ x"},
        {"a.b.", "a.b."},     // only leading dots
        {"x/.ssh", "x_.ssh"}, // no separator is left, so this is one name in the folder
        {"../../etc/passwd", "___.._etc_passwd"},
        {"..\\..\\boot.ini", "___.._boot.ini"},
        {"/abs", "_abs"},
        {"a\r\nb\tc\x7f", "a__b_c_"},
        {cp936("乗.txt"), cp936("乗.txt")}, // second byte 0x5C is part of the character
        {cp936("快速入门.txt"), cp936("快速入门.txt")},
        {"\x81/x", "\x81_x"},   // a lead byte before "/" does not hide it
        {"\x81\\x", "\x81\\x"}, // but 0x81 0x5C is one character
        {"end\xB0", "end\xB0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;
    }
}
