// The one owner of an easy handle against a real server on 127.0.0.1: its header reader follows
// curl through a redirect, its hook ends a transfer, its bound holds, and its request headers go
// out in curl's form.
#include "net/easy_handle.h"

#include "raw_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmoor {
namespace {

using testing::RawAnswer;
using testing::RawHttpServer;
using testing::RawRequest;

std::size_t drop_body(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

bool prepare(EasyHandle& easy, const std::string& url) {
    return easy.ready() && easy.set_request_options() && easy.set_request_limits(5000, 5000) &&
           easy.set_tls({}) && easy.set_proxy({}) &&
           curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str()) == CURLE_OK &&
           curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &drop_body) == CURLE_OK;
}

RawHttpServer::Answer redirect_then_part(const RawRequest& request) {
    if (request.target == "/a") {
        return RawAnswer{302, "Found", {{"Location", "/b"}, {"ETag", "\"old\""}}, ""};
    }
    if (request.target == "/b") {
        return RawAnswer{
            206, "Partial Content", {{"ETag", "\"v1\""}, {"Content-Range", "bytes 0-1/10"}}, "ab"};
    }
    return RawAnswer{200, "OK", {{"X-Long", std::string(4000, 'x')}}, "whole"};
}

TEST(EasyHandle, ReadsTheFinalAnswerAfterARedirect) {
    RawHttpServer server(redirect_then_part);
    EasyHandle easy(make_curl_easy(), 0, true);
    std::vector<HeaderLine> steps;
    easy.set_header_hook([&](HeaderLine line) {
        steps.push_back(line);
        return true;
    });
    ASSERT_TRUE(prepare(easy, server.url("/a")));
    easy.start_request();
    ASSERT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
    const AnswerHead& answer = easy.headers().answer();
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.reason, "Partial Content");
    EXPECT_EQ(answer.etag, "\"v1\"");
    EXPECT_EQ(answer.content_range, "bytes 0-1/10");
    EXPECT_FALSE(answer.has_location);
    EXPECT_TRUE(answer.raw.starts_with("HTTP/1.1 206 Partial Content\r\n"));
    EXPECT_TRUE(easy.headers().header_ended());
    // Two answers, each a status line, its fields and its end.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), HeaderLine::status), 2);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), HeaderLine::end), 2);
    EXPECT_EQ(steps.back(), HeaderLine::end);
}

// A hook that ends the transfer at the end of a header: curl reports a write error, and the
// answer's fields stay to be read.
TEST(EasyHandle, AHookEndsTheTransferAfterTheHeader) {
    RawHttpServer server(redirect_then_part);
    EasyHandle easy;
    easy.set_header_hook([](HeaderLine line) { return line != HeaderLine::end; });
    ASSERT_TRUE(prepare(easy, server.url("/a")));
    easy.start_request();
    EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_WRITE_ERROR);
    EXPECT_EQ(easy.headers().answer().status, 302);
    EXPECT_TRUE(easy.headers().answer().has_location);
    EXPECT_EQ(easy.headers().answer().location, "/b");
    EXPECT_EQ(easy.headers().answer().raw, ""); // not asked for
    EXPECT_NE(std::string(easy.error_text()), "");
    // The next request starts from nothing.
    easy.start_request();
    EXPECT_EQ(std::string(easy.error_text()), "");
    EXPECT_FALSE(easy.headers().answered());
}

TEST(EasyHandle, AHeaderOverTheBoundEndsTheTransfer) {
    RawHttpServer server(redirect_then_part);
    EasyHandle easy(make_curl_easy(), 1024);
    ASSERT_TRUE(prepare(easy, server.url("/long")));
    easy.start_request();
    EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_WRITE_ERROR);
    EXPECT_TRUE(easy.headers().over_bound());
    EXPECT_LE(easy.headers().bytes(), 1024u);

    // The same handle with room for it reads the answer whole.
    easy.headers().set_bound(8192);
    easy.start_request();
    EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
    EXPECT_FALSE(easy.headers().over_bound());
    EXPECT_EQ(easy.headers().answer().status, 200);
}

TEST(EasyHandle, SendsItsRequestHeadersInCurlsForm) {
    RawHttpServer server;
    EasyHandle easy;
    ASSERT_TRUE(prepare(easy, server.url("/h")));
    for (int round = 0; round < 2; ++round) {
        easy.clear_request_headers();
        EXPECT_TRUE(easy.add_request_header("Range", round == 0 ? "bytes=0-9" : "bytes=10-19"));
        EXPECT_TRUE(easy.add_request_header("Pragma", ""));
        EXPECT_FALSE(easy.add_request_header("X-Bad", "a\r\nInjected: 1"));
        EXPECT_FALSE(easy.add_request_header("X:Bad", "b"));
        EXPECT_FALSE(easy.add_request_header("", "c"));
        ASSERT_TRUE(easy.send_request_headers());
        easy.start_request();
        ASSERT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
    }
    const std::vector<RawRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=0-9");
    EXPECT_EQ(requests[1].header("Range"), "bytes=10-19");
    for (const RawRequest& request : requests) {
        EXPECT_NE(request.head.find("\r\nPragma:\r\n"), std::string::npos) << request.head;
        EXPECT_EQ(request.head.find("Injected"), std::string::npos);
        EXPECT_EQ(request.head.find("X-Bad"), std::string::npos);
        EXPECT_EQ(request.head.find("X:Bad"), std::string::npos);
    }
    // No lines at all: curl's own headers only.
    easy.clear_request_headers();
    ASSERT_TRUE(easy.send_request_headers());
    easy.start_request();
    ASSERT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
    EXPECT_EQ(server.requests().back().header("Range"), "");
}

} // namespace
} // namespace quillmoor
