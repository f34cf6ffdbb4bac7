// The pages a browser gets: the template's escaping and download names as tables, the browser
// link's forms, and the running service's pages, headers and statuses over a raw socket.
#include "raw_http_client.h"
#include "share/share_catalog.h"
#include "share/share_link.h"
#include "share/share_page.h"
#include "share/share_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace quillmoor::share;
using namespace quillmoor::testing;

namespace {

// One table row: the text handed to the function under test and the exact text it must return.
struct Case {
    std::string in;
    std::string out;
};

// Each of <, >, &, " and ' becomes an entity; other bytes, non-ASCII names and the empty string
// pass through unchanged. An entity already in a name is escaped again, so "&amp;" still shows as
// those five characters.
TEST(SharePage, EscapesEveryCharacterThatCouldEndTextOrAnAttribute) {
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"<b>x&\"'.txt", "&lt;b&gt;x&amp;&quot;&#39;.txt"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"&amp;", "&amp;amp;"}, // an entity in a name stays the text it is
        {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
        {"说明 文档.pdf", "说明 文档.pdf"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(html_escaped(c.in), c.out) << c.in;
    }
}

// The quoted fallback turns each non-ASCII byte into '_' (the two Chinese characters are six UTF-8
// bytes, hence six underscores), as well as '"', '\', '%', CR and LF. The filename* part
// percent-encodes bytes such as space, <, >, ", ', ;, CR and LF, and keeps '&' as it is.
TEST(SharePage, NamesADownloadAsRfc5987AndAnAsciiFallback) {
    const Case cases[] = {
        {"a.txt", "attachment; filename=\"a.txt\"; filename*=UTF-8''a.txt"},
        {"年报 2024.pdf", "attachment; filename=\"______ 2024.pdf\"; "
                          "filename*=UTF-8''%E5%B9%B4%E6%8A%A5%202024.pdf"},
        {"<b>x&\"'.txt",
         "attachment; filename=\"<b>x&_'.txt\"; filename*=UTF-8''%3Cb%3Ex&%22%27.txt"},
        {"a\\b%c;d\r\n",
         "attachment; filename=\"a_b_c;d__\"; filename*=UTF-8''a%5Cb%25c%3Bd%0D%0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(attachment_disposition(c.in), c.out) << c.in;
    }
}

TEST(SharePage, TheFilePageShowsNamesAsTextAndHoldsNoScript) {
    // Name, size in bytes, a 32-digit hex digest and the download address; 2048 bytes must appear
    // as "2.0 KB".
    FilePageFacts facts{"<b>x&\"'.txt", 2048, "0123456789abcdef0123456789abcdef",
                        "/d/abc?expires=0&sig=00"};
    const HttpAnswer page = file_page(facts);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
    EXPECT_NE(page.body.find("<h1>&lt;b&gt;x&amp;&quot;&#39;.txt</h1>"), std::string::npos);
    // The '&' in the address is escaped inside the href too, so the browser decodes it back to the
    // real query.
    EXPECT_NE(page.body.find("href=\"/d/abc?expires=0&amp;sig=00\""), std::string::npos);
    EXPECT_NE(page.body.find("2.0 KB"), std::string::npos);
    EXPECT_NE(page.body.find("name=\"viewport\""), std::string::npos);
    EXPECT_EQ(page.body.find("<script"), std::string::npos);
    // The code goes into the form's action attribute, so its quote must come out as &quot;.
    const HttpAnswer form = pass_page("a\"b", "提取码错误", 403);
    EXPECT_NE(form.body.find("action=\"/s/a&quot;b\""), std::string::npos);
}

// Browser links must use http or https in any case, carry an explicit port and have exactly
// /s/<code> as the path, with an optional trailing slash. The one exception is the portless
// cloud-host row, which is accepted. The password comes either from ?pwd= or from a "提取码:" or
// "密码：" label after the link. Anything else yields an empty code and password.
TEST(SharePage, BrowserLinksAndPageAddressesNameTheirCodes) {
    struct LinkCase {
        std::string text;
        std::string code;
        std::string pass;
    };
    const LinkCase links[] = {
        {"http://127.0.0.1:18936/s/Ab3-_9", "Ab3-_9", ""},
        {"http://127.0.0.1:18936/s/Ab3?pwd=k2v9", "Ab3", "k2v9"},
        {"https://[::1]:8080/s/Ab3/", "Ab3", ""},
        {"  http://share.example:18936/s/Ab3  提取码: k2v9", "Ab3", "k2v9"},
        {"链接：HTTP://host:80/s/Ab3 密码：k2v9", "Ab3", "k2v9"},
        {"http://pan.baidu.com/s/Cloud?pwd=abcd", "Cloud", "abcd"},
        {"ftp://host:21/s/Ab3", "", ""},
        {"http:///s/Ab3", "", ""},
        {"http://host/s/Ab3", "", ""},
        {"http://[::1]/s/Ab3", "", ""},
        {"http://host:/s/Ab3", "", ""},
        {"http://host:1/x/s/Ab3", "", ""},
        {"xhttp://host:1/s/Ab3", "", ""},
        {"http://host:1/s/Ab3.html", "", ""},
    };
    for (const auto& c : links) {
        const LinkRequest r = request_of_link(c.text);
        EXPECT_EQ(r.code, c.code) << c.text;
        EXPECT_EQ(r.pass, c.pass) << c.text;
    }
    // Page targets take pwd from any position in the query, percent-decoded. "+k2v9+" yields
    // "k2v9", so pluses and the spaces around the value do not count. An extra path segment, a '<'
    // or a 65-character code is refused.
    const LinkCase pages[] = {
        {"/s/Ab3", "Ab3", ""},
        {"/s/Ab3/?pwd=k2v9", "Ab3", "k2v9"},
        {"/s/Ab3?x=1&pwd=+k2v9+", "Ab3", "k2v9"},
        {"/s/Ab3?pwd=k2%76%39", "Ab3", "k2v9"},
        {"/s/", "", ""},
        {"/s/Ab<3", "", ""},
        {"/s/Ab3/more", "", ""},
        {"/s/" + std::string(65, 'a'), "", ""},
    };
    for (const auto& c : pages) {
        const LinkRequest r = request_of_page(c.text);
        EXPECT_EQ(r.code, c.code) << c.text;
        EXPECT_EQ(r.pass, c.pass) << c.text;
    }
    // An absent pwd and an empty one differ: the first gets the plain form (200), the second the
    // 403 "please enter" page in the service test below.
    EXPECT_FALSE(request_of_page("/s/Ab3").pass_given);
    EXPECT_TRUE(request_of_page("/s/Ab3?pwd=").pass_given);
}

// The headers every page and every answer with a code must carry.
void expect_page_policy(const Reply& reply, const std::string& what) {
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8") << what;
    const std::string policy = reply.header("content-security-policy");
    // rfind with position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(policy.rfind("default-src 'none'; style-src 'sha256-", 0), 0u) << what << policy;
    EXPECT_NE(policy.find("form-action 'self'"), std::string::npos) << what;
    EXPECT_EQ(policy.find("script-src"), std::string::npos) << what;
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << what;
    EXPECT_EQ(reply.header("referrer-policy"), "no-referrer") << what;
    EXPECT_EQ(reply.header("cache-control"), "no-store") << what;
}

TEST(SharePageService, PagesAnswerWithTheStatusesOfResolvesAndTheirHeaders) {
    TempFolder folder("quillmoor-share-page");
    const std::string chinese = "年度报告 <终>.txt";
    write_file(folder.path() / chinese, "报告内容\n");
    ServerOptions options;
    // Expiries are whole seconds: 2 s leave at least one for the steps before the download.
    options.link_lifetime = std::chrono::seconds(2);
    ShareServer server(ShareCatalog::scan(folder.path()), options);
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const std::string link = *server.catalog().link_of(chinese);
    // The password is everything after "?pwd=" (5 characters); the code lies between "/s/" and
    // '?'.
    const std::string pass = link.substr(link.find("?pwd=") + 5);
    const std::string code =
        link.substr(link.find("/s/") + 3, link.find('?') - link.find("/s/") - 3);
    std::string wrong = pass;
    // Flips the first character to 'z', or to 'y' if it already is 'z', so the password is always
    // wrong.
    wrong[0] = wrong[0] == 'z' ? 'y' : 'z';

    struct Step {
        std::string target;
        int status;
        std::string holds;   // in the page
        std::string resolve; // the same link resolved: its status must match
    };
    const std::string self = "http://127.0.0.1:" + std::to_string(port) + "/s/";
    // The steps run in this order. Each one with a resolve also sends the same link through
    // /baidu/?url=, and that answer must carry the same status as the page.
    const Step steps[] = {
        {"/s/" + code, 200, "name=\"pwd\"", ""},
        {"/s/" + code + "?pwd=", 403, "请输入提取码", "/baidu/?url=" + self + code},
        {"/s/" + code + "?pwd=" + wrong, 403, "提取码错误",
         "/baidu/?url=" + self + code + "?pwd=" + wrong},
        {"/s/NoSuchCode1?pwd=" + pass, 404, "链接不存在",
         "/baidu/?url=" + self + "NoSuchCode1?pwd=" + pass},
        {"/s/" + code + "?pwd=" + pass, 200, "年度报告 &lt;终&gt;.txt",
         "/baidu/?url=" + self + code + "?pwd=" + pass},
        {"/", 200, "quillmoor-share", ""},
    };
    std::string download;
    for (const auto& step : steps) {
        const auto page = fetch(port, step.target);
        ASSERT_TRUE(page) << step.target;
        EXPECT_EQ(page->status, step.status) << step.target;
        expect_page_policy(*page, step.target);
        EXPECT_NE(page->body.find(step.holds), std::string::npos) << step.target << page->body;
        EXPECT_EQ(page->body.find("<终>"), std::string::npos) << step.target;
        if (!step.resolve.empty()) {
            const auto resolved = fetch(port, step.resolve);
            ASSERT_TRUE(resolved);
            EXPECT_EQ(resolved->status, step.status) << step.resolve << resolved->body;
            if (resolved->status == 200) {
                EXPECT_EQ(resolved->header("cache-control"), "no-store");
            }
        }
        // Only the page for the right password holds a download button; its address is kept for
        // after the loop.
        const auto at = page->body.find("href=\"/d/");
        if (at != std::string::npos) {
            // Skips the six characters of href=" so the address starts at "/d/".
            const auto start = at + 6;
            download = page->body.substr(start, page->body.find('"', start) - start);
        }
    }
    // The button's address: the file, saved under its name.
    ASSERT_FALSE(download.empty());
    // The href was HTML-escaped, so each "&amp;" (5 characters) is turned back into '&' before the
    // address is fetched.
    for (std::size_t amp; (amp = download.find("&amp;")) != std::string::npos;) {
        download.replace(amp, 5, "&");
    }
    const auto file = fetch(port, download);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "报告内容\n");
    // The saved name must match what attachment_disposition builds for the Chinese name.
    EXPECT_EQ(file->header("content-disposition"), attachment_disposition(chinese));
    EXPECT_EQ(file->header("x-content-type-options"), "nosniff");
    // Past its expiry the address gets a page saying so, as a client's download gets 403.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    const auto stale = fetch(port, download);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 403);
    expect_page_policy(*stale, "expired");
    EXPECT_NE(stale->body.find("已过期"), std::string::npos) << stale->body;
    server.stop();
}

// Wrong passwords are counted across both routes. Here pages send tries 0, 2 and 4 and resolves
// send 1, 3 and 5, and all six still get 403.
TEST(SharePageService, WrongCodesFromThePageCountAsWrongResolvesDo) {
    TempFolder folder("quillmoor-share-page-guard");
    write_file(folder.path() / "a.txt", "abc");
    ShareServer server(ShareCatalog::scan(folder.path()));
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const std::string link = *server.catalog().link_of("a.txt");
    const std::string pass = link.substr(link.find("?pwd=") + 5);
    const std::string code =
        link.substr(link.find("/s/") + 3, link.find('?') - link.find("/s/") - 3);
    std::string wrong = pass;
    wrong[0] = wrong[0] == 'z' ? 'y' : 'z';
    // Wrong tries, mixed between pages and resolves: five are free, after the sixth a try waits.
    for (int i = 0; i < 6; ++i) {
        const auto reply =
            i % 2 == 0
                ? fetch(port, "/s/" + code + "?pwd=" + wrong)
                : fetch(port, "/baidu/?url=" + link.substr(0, link.find('?')) + "?pwd=" + wrong);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 403);
    }
    // Opening the form counts as no try and is not refused.
    const auto form = fetch(port, "/s/" + code);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    // The right password is now refused with 429 and a Retry-After. The wait applies to every try,
    // not only wrong ones.
    const auto waiting = fetch(port, "/s/" + code + "?pwd=" + pass);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, 429);
    EXPECT_FALSE(waiting->header("retry-after").empty());
    expect_page_policy(*waiting, "429");
    EXPECT_NE(waiting->body.find("请稍后再试"), std::string::npos);
    server.stop();
}

} // namespace
