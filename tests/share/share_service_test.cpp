// quillmoor-share's service, run in-process on an ephemeral loopback port and spoken to through
// plain sockets.
#include "base/md5.h"
#include "raw_http_client.h"
#include "resolve/unescape.h"
#include "share/share_answer.h"
#include "share/share_catalog.h"
#include "share/share_server.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace quillmoor::share;
using namespace quillmoor::testing;

namespace {

class ShareServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_.path() / "inner");
        write_file(folder_.path() / "快速入门.txt", "hello world");
        write_file(folder_.path() / "empty.bin", "");
        for (int i = 0; i < 300000; ++i) {
            big_ += char('a' + i % 23);
        }
        write_file(folder_.path() / "big.bin", big_);
        write_file(folder_.path() / "inner" / "hidden.txt", "not shared");
        write_file(outside_.path() / "secret.txt", "secret");
        write_file(folder_.path() / ".netrc", "machine example.com password secret");
        // Links that lead out of the folder, by absolute and by relative path, and one that
        // stays inside it.
        fs::create_symlink(outside_.path() / "secret.txt", folder_.path() / "escape.txt");
        fs::create_symlink(fs::path("..") / outside_.path().filename() / "secret.txt",
                           folder_.path() / "up.txt");
        fs::create_symlink(fs::path("inner") / "hidden.txt", folder_.path() / "inner-link.txt");
        CatalogOptions options;
        options.rescan_interval = std::chrono::milliseconds(0);
        server_ = std::make_unique<ShareServer>(ShareCatalog::open(folder_.path(), options));
        port_ = server_->start("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
    }
    void TearDown() override { server_->stop(); }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::optional<Reply> get(const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return fetch(port_, target, headers);
    }
    std::optional<Reply> resolve(const std::string& name) {
        return get("/baidu/?url=" + std::string(share_link_prefix) + share_code(name));
    }

    TempFolder folder_{"quillmoor-share-test"};
    TempFolder outside_{"quillmoor-share-outside"};
    std::string big_;
    std::unique_ptr<ShareServer> server_;
    int port_ = 0;
};

} // namespace

TEST(ShareCode, FollowsTheNameDigest) {
    EXPECT_EQ(share_code("快速入门.txt"), "K0XWRBMe");
    const std::string code = share_code("another name.bin");
    EXPECT_EQ(code.size(), 8u);
    EXPECT_NE(code, "K0XWRBMe");
}

TEST(ShareLink, CodeOfLink) {
    const struct {
        const char* link;
        const char* code;
    } cases[] = {
        {"http://pan.baidu.com/s/K0XWRBMe", "K0XWRBMe"},
        {"https://pan.baidu.com/s/K0XWRBMe", "K0XWRBMe"},
        {"HTTP://Pan.Baidu.com/s/K0XWRBMe", "K0XWRBMe"},
        {"http://pan.baidu.com/s/K0XWRBMe/", "K0XWRBMe"},
        {"http://pan.baidu.com/s/K0XWRBMe?pwd=1234", "K0XWRBMe"},
        {"https://pan.baidu.com/s/K0XWRBMe?pwd=ab12#list/path=%2F", "K0XWRBMe"},
        {"http://pan.baidu.com/s/K0XWRBMe#top", "K0XWRBMe"},
        {"http://pan.baidu.com/s/K0XWRBMe&from=share", "K0XWRBMe"},
        {"pan.baidu.com/s/K0XWRBMe?pwd=ab12", "K0XWRBMe"},
        {" https://pan.baidu.com/s/K0XWRBMe?pwd=ab12\r\n", "K0XWRBMe"},
        {"\thttp://pan.baidu.com/s/K0XWRBMe ", "K0XWRBMe"},
        {"https://pan.baidu.com/s/K0XWRBMe x", ""},
        {"//pan.baidu.com/s/K0XWRBMe", ""},
        {"http://pan.baidu.com/s/K0XWRBM", ""},
        {"http://pan.baidu.com/s/K0XWRBMeX", ""},
        {"http://pan.baidu.com/s/K0XWRBMe/more", ""},
        {"http://pan.baidu.com/s/K0XW.BMe", ""},
        {"http://example.com/s/K0XWRBMe", ""},
        {"ftp://pan.baidu.com/s/K0XWRBMe", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_of_link(c.link), c.code) << c.link;
    }
}

TEST(ShareLink, LinkOfTargetTakesTheWholeRestOnce) {
    EXPECT_EQ(link_of_target("/baidu/?url=http://pan.baidu.com/s/K0XWRBMe?pwd=ab12"),
              "http://pan.baidu.com/s/K0XWRBMe?pwd=ab12");
    EXPECT_EQ(link_of_target("/baidu/?url=http%3A%2F%2Fpan.baidu.com%2Fs%2FK0XWRBMe%3Fpwd%3Dab12"),
              "http://pan.baidu.com/s/K0XWRBMe?pwd=ab12");
    EXPECT_EQ(link_of_target("/baidu/?url=a%2541+b"), "a%41+b"); // decoded once, "+" kept
    EXPECT_EQ(link_of_target("/baidu/?url="), "");
    EXPECT_EQ(link_of_target("/baidu/?link=x"), "");
    EXPECT_EQ(link_of_target("/baidu/"), "");
}

TEST(ShareAnswer, NameEscapesSurviveTheClient) {
    const struct {
        const char* name;
        const char* json;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"it's.txt", "it's.txt"},
        {"say \"hi\".txt", "say \\u0022hi\\u0022.txt"},
        {"a\\b", "a\\u005cb"},
        {"100%25.txt", "100\\u002525.txt"},
        {"tab\there", "tab\\u0009here"},
        {"快速", "\\u5feb\\u901f"},
        {"\xF0\x9F\x98\x80", "\\ud83d\\ude00"},
        {"bad\xFFutf8", "bad\\ufffdutf8"},
        {"cut\xE5\xBF", "cut\\ufffd\\ufffd"},
        {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"}, // an encoded surrogate is no character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_name(c.name), c.json) << c.name;
    }
}

TEST(ShareAnswer, NamesComeBackWholeThroughTheClientDecoder) {
    for (const std::string name : {"it's.txt", "say \"hi\", then go.txt", "a\\b\\u0041\\.txt",
                                   "100%25 %u6587%.txt", "快速入门.txt", "tab\there", "x\r\ny"}) {
        const std::string json = json_name(name);
        EXPECT_EQ(json.find("\", "), std::string::npos) << name; // the end marker
        EXPECT_EQ(quillmoor::unescape_text(json), quillmoor::utf8_to_cp936(name)) << name;
    }
}

TEST_F(ShareServiceTest, KnownLinkAnswersTheFourFieldsInMarkerForm) {
    const auto res = get("/baidu/?url=http://pan.baidu.com/s/K0XWRBMe");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"name\": \"\\u5feb\\u901f\\u5165\\u95e8.txt\", \"size\": \"11\", "
                         "\"download\": \"http://" +
                             host() +
                             "/d/K0XWRBMe\", \"md5\": \"5eb63bbbe01eeed093cb22bb8f5acdc3\", "
                             "\"share\": \"http://pan.baidu.com/s/K0XWRBMe\"}");
}

TEST_F(ShareServiceTest, LinksWithTheirOwnQueryOrEscapesResolveToTheSameFile) {
    for (const char* target :
         {"/baidu/?url=https://pan.baidu.com/s/K0XWRBMe/",
          "/baidu/?url=http://pan.baidu.com/s/K0XWRBMe?pwd=ab12",
          "/baidu/?url=https://pan.baidu.com/s/K0XWRBMe?pwd=ab12#list/path=%2F",
          "/baidu/?url=http%3A%2F%2Fpan.baidu.com%2Fs%2FK0XWRBMe%3Fpwd%3Dab12",
          "/baidu/?url=http%3A%2F%2Fpan.baidu.com%2Fs%2FK0XWRBMe",
          "/baidu/?url=http://pan.baidu.com/s/K0XWRBMe&pwd=ab12"}) {
        const auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 200) << target;
        EXPECT_NE(res->body.find("\"md5\": \"5eb63bbbe01eeed093cb22bb8f5acdc3\", "),
                  std::string::npos)
            << target;
    }
}

TEST_F(ShareServiceTest, UnknownLinkGivesAnErrorWithoutFields) {
    for (const char* target : {"/baidu/?url=http://pan.baidu.com/s/zzzzzzzz", "/baidu/?url=",
                               "/baidu/", "/baidu/?url=http://pan.baidu.com/s/hidden.t"}) {
        const auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 404) << target;
        EXPECT_EQ(res->body.find("\"name\""), std::string::npos) << target;
        EXPECT_EQ(res->body.find("\"download\""), std::string::npos) << target;
    }
}

TEST_F(ShareServiceTest, DownloadAddressFollowsAPlainHostHeader) {
    RawClient client(port_);
    ASSERT_TRUE(client.send("GET /baidu/?url=http://pan.baidu.com/s/K0XWRBMe HTTP/1.1\r\n"
                            "Host: localhost:4321\r\n\r\n"
                            "GET /baidu/?url=http://pan.baidu.com/s/K0XWRBMe HTTP/1.1\r\n"
                            "Host: evil\",\"x\r\n\r\n"));
    const auto named = client.read_reply();
    const auto odd = client.read_reply();
    ASSERT_TRUE(named && odd);
    EXPECT_NE(named->body.find("\"download\": \"http://localhost:4321/d/K0XWRBMe\", "),
              std::string::npos);
    EXPECT_NE(odd->body.find("\"download\": \"http://" + host() + "/d/K0XWRBMe\", "),
              std::string::npos);
}

TEST_F(ShareServiceTest, RangesFollowRfc9110) {
    const struct {
        const char* range; // empty: no Range header
        int status;
        const char* content_range;
        const char* body;
    } cases[] = {
        {"", 200, "", "hello world"},
        {"bytes=0-4", 206, "bytes 0-4/11", "hello"},
        {"Bytes=0-4", 206, "bytes 0-4/11", "hello"},
        {"bytes=6-", 206, "bytes 6-10/11", "world"},
        {"bytes=10-10", 206, "bytes 10-10/11", "d"},
        {"bytes=-5", 206, "bytes 6-10/11", "world"},
        {"bytes=-50", 206, "bytes 0-10/11", "hello world"},
        // An end past the file is clipped to it, however many digits it has.
        {"bytes=10-99", 206, "bytes 10-10/11", "d"},
        {"bytes=0-1000", 206, "bytes 0-10/11", "hello world"},
        {"bytes=6-99999999999999999999", 206, "bytes 6-10/11", "world"},
        // A start past the end cannot be satisfied.
        {"bytes=11-", 416, "bytes */11", ""},
        {"bytes=11-20", 416, "bytes */11", ""},
        {"bytes=99999999999999999999-", 416, "bytes */11", ""},
        {"bytes=-0", 416, "bytes */11", ""},
        // Not a valid byte range set, or another unit: ignored, the whole file.
        {"bytes=5-1", 200, "", "hello world"},
        {"bytes=abc", 200, "", "hello world"},
        {"bytes=", 200, "", "hello world"},
        {"bytes=1-2-3", 200, "", "hello world"},
        {"bytes=+1-2", 200, "", "hello world"},
        {"items=0-4", 200, "", "hello world"},
        // Several ranges: the whole file.
        {"bytes=0-1,3-4", 200, "", "hello world"},
    };
    RawClient client(port_); // one connection carries every request
    for (const auto& t : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (*t.range) {
            headers.emplace_back("Range", t.range);
        }
        ASSERT_TRUE(client.send(get_request("/d/K0XWRBMe", headers))) << t.range;
        const auto res = client.read_reply();
        ASSERT_TRUE(res) << t.range;
        EXPECT_EQ(res->status, t.status) << t.range;
        EXPECT_EQ(res->header("content-range"), t.content_range) << t.range;
        EXPECT_EQ(res->body, t.body) << t.range;
        EXPECT_EQ(res->header("accept-ranges"), "bytes") << t.range;
        EXPECT_NE(res->header("connection"), "close") << t.range;
    }
}

TEST_F(ShareServiceTest, IfRangeWithAnotherValidatorGivesTheWholeFile) {
    const auto plain = get("/d/K0XWRBMe");
    ASSERT_TRUE(plain);
    const std::string etag = plain->header("etag");
    const std::string date = plain->header("last-modified");
    ASSERT_EQ(etag.front(), '"'); // a strong tag
    ASSERT_FALSE(date.empty());
    const struct {
        std::string if_range;
        int status;
    } cases[] = {
        {etag, 206},
        {date, 206},
        {"\"other\"", 200},
        {"W/" + etag, 200},
        {"Mon, 01 Jan 2001 00:00:00 GMT", 200},
    };
    for (const auto& c : cases) {
        const auto res = get("/d/K0XWRBMe", {{"Range", "bytes=0-4"}, {"If-Range", c.if_range}});
        ASSERT_TRUE(res) << c.if_range;
        EXPECT_EQ(res->status, c.status) << c.if_range;
        EXPECT_EQ(res->body, c.status == 206 ? "hello" : "hello world") << c.if_range;
        EXPECT_EQ(res->header("etag"), etag);
    }
}

TEST_F(ShareServiceTest, HeadAndOtherMethods) {
    RawClient client(port_);
    ASSERT_TRUE(client.send(get_request("/d/K0XWRBMe", {}, "HEAD")));
    const auto head = client.read_reply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), "11");
    ASSERT_TRUE(client.send(get_request("/d/K0XWRBMe", {}, "DELETE")));
    const auto refused = client.read_reply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 405);
    EXPECT_EQ(refused->header("allow"), "GET, HEAD");
    EXPECT_TRUE(client.closed_by_peer());
    // A GET that announces a body is refused without reading it.
    RawClient with_body(port_);
    ASSERT_TRUE(with_body.send(get_request("/d/K0XWRBMe", {{"Content-Length", "1000000000"}})));
    const auto too_large = with_body.read_reply();
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
    EXPECT_TRUE(with_body.closed_by_peer());
}

TEST_F(ShareServiceTest, LargeRangesStream) {
    const std::string path = "/d/" + share_code("big.bin");
    const auto whole = get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, big_);
    const auto part = get(path, {{"Range", "bytes=1000-250999"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->header("content-range"), "bytes 1000-250999/300000");
    EXPECT_EQ(part->body, big_.substr(1000, 250000));
}

TEST_F(ShareServiceTest, ZeroLengthFile) {
    const auto answer = resolve("empty.bin");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("\"size\": \"0\", "), std::string::npos);
    EXPECT_NE(answer->body.find("\"md5\": \"d41d8cd98f00b204e9800998ecf8427e\", "),
              std::string::npos);
    const std::string path = "/d/" + share_code("empty.bin");
    const auto whole = get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "");
    EXPECT_EQ(whole->header("content-length"), "0");
    const auto ranged = get(path, {{"Range", "bytes=0-20479"}});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 416);
    EXPECT_EQ(ranged->header("content-range"), "bytes */0");
}

TEST_F(ShareServiceTest, NothingOutsideTheFolderIsListedOrServed) {
    const auto entries = server_->catalog().entries();
    std::vector<std::string> names;
    for (const auto& [code, entry] : entries) {
        names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"big.bin", "empty.bin", "inner-link.txt", "快速入门.txt"}));
    const std::vector<std::string> targets = {
        "/d/../" + outside_.path().filename().string() + "/secret.txt",
        "/d/%2e%2e/secret.txt",
        "/d/..%2fsecret.txt",
        "/d/K0XWRBMe/../../secret.txt",
        "/d/inner",
        "/d/" + share_code("hidden.txt"),
        "/d/" + share_code("escape.txt"),
        "/d/" + share_code("up.txt"),
        "/d/" + share_code("secret.txt"),
        "/d/" + share_code(".netrc"),
        "/baidu/?url=http://pan.baidu.com/s/" + share_code(".netrc"),
        "/baidu/?url=http://pan.baidu.com/s/" + share_code("escape.txt"),
        "/baidu/?url=http://pan.baidu.com/s/" + share_code("up.txt")};
    for (const std::string& target : targets) {
        const auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 404) << target;
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << target;
    }
    // A link inside the folder is served.
    const auto inside = get("/d/" + share_code("inner-link.txt"));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->body, "not shared");
}

TEST_F(ShareServiceTest, AFileSwappedForALinkOutsideIsNotServed) {
    const auto before = get("/d/K0XWRBMe");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->body, "hello world");
    fs::remove(folder_.path() / "快速入门.txt");
    fs::create_symlink(outside_.path() / "secret.txt", folder_.path() / "快速入门.txt");
    const auto after = get("/d/K0XWRBMe");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 404);
    EXPECT_EQ(after->body.find("secret"), std::string::npos);
}

TEST_F(ShareServiceTest, AFileAddedAfterStartIsOfferedWithItsMd5) {
    write_file(folder_.path() / "later.txt", "The quick brown fox jumps over the lazy dog");
    // The link is unknown until the folder is read again; the resolve then waits for the MD5.
    const auto res = resolve("later.txt");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\"md5\": \"9e107d9d372bb6826bd81d3542a419d6\", "), std::string::npos)
        << res->body;
    const auto file = get("/d/" + share_code("later.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "The quick brown fox jumps over the lazy dog");
}

TEST_F(ShareServiceTest, AFileChangedAfterStartIsHashedAgain) {
    const auto first = resolve("快速入门.txt");
    ASSERT_TRUE(first);
    EXPECT_NE(first->body.find("5eb63bbbe01eeed093cb22bb8f5acdc3"), std::string::npos);
    const fs::path path = folder_.path() / "快速入门.txt";
    const auto stamp = fs::last_write_time(path);
    write_file(path, "abc");
    fs::last_write_time(path, stamp + std::chrono::seconds(5));
    const auto second = resolve("快速入门.txt");
    ASSERT_TRUE(second);
    EXPECT_NE(second->body.find("\"size\": \"3\", "), std::string::npos) << second->body;
    EXPECT_NE(second->body.find("\"md5\": \"900150983cd24fb0d6963f7d28e17f72\", "),
              std::string::npos)
        << second->body;
    // Same size, other content, only the time tells: hashed again as well.
    write_file(path, "abd");
    fs::last_write_time(path, stamp + std::chrono::seconds(10));
    const auto third = resolve("快速入门.txt");
    ASSERT_TRUE(third);
    EXPECT_NE(third->body.find("\"md5\": \"" + *quillmoor::md5_of_file(path.string())),
              std::string::npos)
        << third->body;
}

TEST(ShareCatalogCache, ARestartTakesMd5sFromTheCacheFile) {
    TempFolder folder("quillmoor-share-cache");
    TempFolder cache("quillmoor-share-cache-dir");
    const fs::path file = folder.path() / "a.txt";
    write_file(file, "abc");
    const fs::path cache_file = cache.path() / "sub" / "md5-cache";
    CatalogOptions options;
    options.cache_file = cache_file;
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        ASSERT_TRUE(catalog.wait_until_hashed(std::chrono::seconds(30)));
        EXPECT_EQ(catalog.find(share_code("a.txt"))->md5, "900150983cd24fb0d6963f7d28e17f72");
    }
    ASSERT_TRUE(fs::exists(cache_file));
    // A planted value for the same path, size and time is taken as it is: no second hash.
    std::string text;
    {
        std::ifstream in(cache_file);
        std::getline(in, text);
    }
    ASSERT_EQ(text.substr(0, 32), "900150983cd24fb0d6963f7d28e17f72");
    write_file(cache_file, std::string(32, 'f') + text.substr(32) + "\nnot a line\n");
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        EXPECT_EQ(catalog.find(share_code("a.txt"))->md5, std::string(32, 'f'));
    }
    // Another time: the cached value no longer applies.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3));
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        ASSERT_TRUE(catalog.wait_until_hashed(std::chrono::seconds(30)));
        EXPECT_EQ(catalog.find(share_code("a.txt"))->md5, "900150983cd24fb0d6963f7d28e17f72");
        // A file that goes leaves the cache file with the next listing.
        fs::remove(file);
        catalog.rescan();
        EXPECT_FALSE(catalog.find(share_code("a.txt")));
    }
    std::ifstream in(cache_file);
    const std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest.find("a.txt"), std::string::npos) << rest;
}
