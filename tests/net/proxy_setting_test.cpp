// The proxy address rules and the words for a failure at a proxy: what --proxy and the settings
// field accept, what may be shown of an address, and a failure told in words found again from
// those words (the window's message comes from them).
#include "net/proxy_failure.h"
#include "net/proxy_setting.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmoor {
namespace {

TEST(ProxySetting, AddressesAcceptedAsCurlTakesThem) {
    for (const char* good :
         {"http://127.0.0.1:3128", "HTTP://proxy.example", "https://proxy.example:443/",
          "socks4://10.0.0.1:1080", "socks4a://h", "socks5://[::1]:1080",
          "socks5h://user:pa%20ss@proxy.example:1080", "http://user:@h:8080"}) {
        EXPECT_EQ(proxy_url_problem(good), "") << good;
    }
}

TEST(ProxySetting, ShownWithoutUserOrPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:secret@h:1", "http://h:1"},
        {"socks5h://a@b:c@h:1080/", "socks5h://h:1080/"}, // an unescaped "@" in the password
        {"http://h:1", "http://h:1"},
        {"http://h:1/a@b", "http://h:1/a@b"}, // "@" after the host is no user part
        {"user:secret@h:1", "h:1"},
        // A scheme with one "/" or an "@" before "://" still hides the password (fuzz target
        // proxy_url).
        {"http:/user:secret@h:1", "h:1"},
        {"socks5h:user:secret@h:1/", "h:1/"},
        {"user:secret@h://x", "h://x"},
        {"user:secret@socks5h://a:b@h:1/", "socks5h://h:1/"},
    };
    for (const auto& [url, shown] : cases) {
        EXPECT_EQ(shown_proxy(url), shown) << url;
        EXPECT_EQ(proxy_url_problem(url).find("secret"), std::string::npos) << url;
    }
}

TEST(ProxySetting, VariablesCountOnlyWhenAllowed) {
    ::setenv("http_proxy", "http://from-env:1", 1);
    ::setenv("HTTPS_PROXY", "http://from-env:2", 1);
    ::setenv("ALL_PROXY", "http://from-env:3", 1);
    EXPECT_EQ(proxy_for_scheme({}, "http"), "");
    EXPECT_EQ(proxy_for_scheme({"http://named:1", std::nullopt, true}, "http"), "http://named:1");
    EXPECT_EQ(proxy_for_scheme({"", std::nullopt, true}, "http"), "http://from-env:1");
    EXPECT_EQ(proxy_for_scheme({"", std::nullopt, true}, "https"), "http://from-env:2");
    EXPECT_EQ(proxy_for_scheme({"", std::string("*"), true}, "https"), "");
    ::unsetenv("http_proxy");
    ::setenv("HTTP_PROXY", "http://upper:1", 1); // never read for http, as libcurl
    EXPECT_EQ(proxy_for_scheme({"", std::nullopt, true}, "http"), "http://from-env:3");
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
}

TEST(ProxyFailure, SaidInWordsAndInTheWindowsLanguage) {
    using Kind = ProxyFailure::Kind;
    const ProxyFailure cases[] = {
        {Kind::not_found, "http://nowhere.example:3128", 0},
        {Kind::unreachable, "socks5h://127.0.0.1:1080", 0},
        {Kind::refused, "http://127.0.0.1:3128", 403},
        {Kind::credentials, "https://proxy.example:443", 407},
        {Kind::failed, "socks4://127.0.0.1:1080", 0},
        {Kind::wrong_protocol, "socks5://127.0.0.1:3128", 0},
        {Kind::silent, "https://127.0.0.1:3128", 0},
    };
    for (const ProxyFailure& f : cases) {
        const std::string text = proxy_failure_text(f);
        SCOPED_TRACE(text);
        ASSERT_TRUE(text.starts_with("the proxy " + f.proxy + " "));
        const std::string message = cp936_to_utf8(proxy_message(f));
        EXPECT_NE(message.find(f.proxy), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with("。")) << message;
    }
    EXPECT_EQ(proxy_failure_text({}), "");
    EXPECT_EQ(proxy_message({}), "");
}

} // namespace
} // namespace quillmoor
