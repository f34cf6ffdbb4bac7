// quillmoor-share at its edges: a folder beside the shared one whose name starts the same, a
// cached MD5 whose file changed size but not time, a download that outlasts the head time
// limit, and a GET that carries a chunked body.
#include "base/md5.h"
#include "raw_http_client.h"
#include "share/share_catalog.h"
#include "share/share_link.h"
#include "share/share_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

namespace fs = std::filesystem;
using namespace quillmoor::share;
using namespace quillmoor::testing;

namespace {

// A server on folder that lists the folder again as soon as it changes.
struct Service {
    explicit Service(const fs::path& folder, ServerOptions server_options = {}) {
        CatalogOptions options;
        options.rescan_interval = std::chrono::milliseconds(0);
        options.name_codes = true; // links that follow from the names, as in the demo
        server = std::make_unique<ShareServer>(ShareCatalog::open(folder, options), server_options);
        port = server->start("127.0.0.1", 0);
    }
    ~Service() { server->stop(); }
    // The path of the download address a resolve of name hands out.
    std::string download_path(std::string_view name) const {
        const std::string address = server->address_of(name);
        const std::size_t at = address.find("/d/");
        return at == std::string::npos ? std::string() : address.substr(at);
    }
    std::unique_ptr<ShareServer> server;
    int port = -1;
};

} // namespace

// "pub-secret" starts with the text "pub": a link from pub into it leads outside pub.
TEST(ShareEdges, ALinkIntoASiblingWhoseNameStartsTheSameIsNeitherListedNorServed) {
    TempFolder base("quillmoor-share-edges");
    const fs::path shared = base.path() / "pub";
    const fs::path sibling = base.path() / "pub-secret";
    fs::create_directories(shared);
    fs::create_directories(sibling);
    write_file(shared / "open.txt", "open");
    write_file(sibling / "secret.txt", "secret");
    write_file(sibling / "later.txt", "secret later");
    fs::create_symlink(sibling / "secret.txt", shared / "absolute.txt");
    fs::create_symlink(fs::path("..") / "pub-secret" / "secret.txt", shared / "relative.txt");
    // The shared folder named through a path that ends with "/": the same rule.
    for (const fs::path& named : {shared, fs::path(shared.string() + "/")}) {
        Service service(named);
        ASSERT_GT(service.port, 0);
        std::vector<std::string> names;
        for (const auto& [code, entry] : service.server->catalog().entries()) {
            names.push_back(entry.name);
        }
        EXPECT_EQ(names, std::vector<std::string>{"open.txt"}) << named;
        // A link put in place of a listed file after the start is not served either.
        fs::remove(shared / "open.txt");
        fs::create_symlink(sibling / "later.txt", shared / "open.txt");
        for (const std::string name : {"absolute.txt", "relative.txt", "open.txt"}) {
            for (const std::string& target :
                 {"/d/" + name_code(name),
                  "/baidu/?url=" + std::string(share_link_prefix) + name_code(name)}) {
                const auto reply = fetch(service.port, target);
                ASSERT_TRUE(reply) << target;
                // Refused: unknown (404), or an address no resolve handed out (403).
                EXPECT_TRUE(reply->status == 404 || reply->status == 403)
                    << named << " " << target << " " << reply->status;
                EXPECT_EQ(reply->body.find("secret"), std::string::npos) << target;
            }
        }
        fs::remove(shared / "open.txt");
        write_file(shared / "open.txt", "open");
    }
}

// A cached MD5 stands for a path, a size and a time together: a file that changed its size
// while its time stayed is hashed again, at a restart and while the service runs.
TEST(ShareEdges, AFileOfAnotherSizeUnderTheSameTimeIsHashedAgain) {
    TempFolder folder("quillmoor-share-edges");
    TempFolder cache("quillmoor-share-edges-cache");
    const fs::path file = folder.path() / "a.txt";
    write_file(file, "abc");
    const auto stamp = fs::last_write_time(file);
    CatalogOptions options;
    options.cache_file = cache.path() / "md5-cache";
    options.rescan_interval = std::chrono::milliseconds(0);
    options.name_codes = true;
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        ASSERT_TRUE(catalog.wait_until_hashed(std::chrono::seconds(30)));
        EXPECT_EQ(catalog.find(name_code("a.txt"))->md5, "900150983cd24fb0d6963f7d28e17f72");
    }
    write_file(file, "abcd");
    fs::last_write_time(file, stamp);
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        ASSERT_TRUE(catalog.wait_until_hashed(std::chrono::seconds(30)));
        EXPECT_EQ(catalog.find(name_code("a.txt"))->md5, "e2fc714c4727ee9395f324cd2e7f331f");
        EXPECT_EQ(catalog.find(name_code("a.txt"))->size, 4u);
    }
    Service service(folder.path());
    ASSERT_GT(service.port, 0);
    const std::string resolve =
        "/baidu/?url=" + std::string(share_link_prefix) + name_code("a.txt");
    const auto first = fetch(service.port, resolve);
    ASSERT_TRUE(first);
    EXPECT_NE(first->body.find("e2fc714c4727ee9395f324cd2e7f331f"), std::string::npos);
    write_file(file, "abcde");
    fs::last_write_time(file, stamp);
    const auto second = fetch(service.port, resolve);
    ASSERT_TRUE(second);
    EXPECT_NE(second->body.find("\"size\": \"5\", "), std::string::npos) << second->body;
    EXPECT_NE(second->body.find("\"md5\": \"ab56b4d92b40713acc5af89985d4b786\", "),
              std::string::npos)
        << second->body;
}

// The head time limit bounds how long a request head may take, not how long a connection
// lives: an answer that takes longer to read, and many requests on one kept connection, go on.
TEST(ShareEdges, ADownloadLongerThanTheHeadLimitCompletes) {
    TempFolder folder("quillmoor-share-edges");
    const std::string content = pattern_bytes(24 * 1024 * 1024);
    write_file(folder.path() / "big.bin", content);
    ServerOptions options;
    options.head_limit = std::chrono::milliseconds(300);
    Service service(folder.path(), options);
    ASSERT_GT(service.port, 0);
    const std::string target = service.download_path("big.bin");
    ASSERT_FALSE(target.empty());

    // One answer read slowly: the service still sends when the head limit has long passed.
    RawClient slow(service.port);
    ASSERT_TRUE(slow.send(get_request(target)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto whole = slow.read_reply();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == content) << "a body of " << whole->body.size() << " bytes";

    // Blocks one after another on one connection, for several head limits in all.
    RawClient client(service.port);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const std::int64_t first = std::int64_t(i) * 20480;
        ASSERT_TRUE(client.send(get_request(
            target,
            {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 20479)}})))
            << "block " << i;
        const auto block = client.read_reply();
        ASSERT_TRUE(block) << "block " << i;
        EXPECT_EQ(block->status, 206);
        EXPECT_TRUE(block->body == content.substr(std::size_t(first), 20480)) << "block " << i;
    }
    EXPECT_GT(std::chrono::steady_clock::now() - started, 3 * options.head_limit);
}

// A GET with a body is refused, and what its body holds is never taken for a request, however
// the body is framed.
TEST(ShareEdges, AGetWithAChunkedBodyIsRefusedAndItsBodyNeverServed) {
    TempFolder folder("quillmoor-share-edges");
    write_file(folder.path() / "a.txt", "file bytes");
    Service service(folder.path());
    ASSERT_GT(service.port, 0);
    const std::string smuggled = "GET /d/" + name_code("gone.txt") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", smuggled.size());
    const struct {
        const char* what;
        std::string request;
    } cases[] = {
        {"chunked", "GET " + service.download_path("a.txt") +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        size + "\r\n" + smuggled + "\r\n0\r\n\r\n"},
        {"chunked, upper case",
         "GET " + service.download_path("a.txt") +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n" + size + "\r\n" +
             smuggled + "\r\n0\r\n\r\n"},
        {"Content-Length", "GET " + service.download_path("a.txt") +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled},
    };
    for (const auto& c : cases) {
        RawClient client(service.port);
        ASSERT_TRUE(client.send(c.request + get_request(service.download_path("a.txt"))));
        const auto refused = client.read_reply();
        ASSERT_TRUE(refused) << c.what;
        EXPECT_EQ(refused->status, 413) << c.what;
        // Then the connection ends, or the next real request is answered: never the one in
        // the body (a 404 for "gone.txt").
        if (const auto next = client.read_reply()) {
            EXPECT_EQ(next->status, 200) << c.what;
            EXPECT_EQ(next->body, "file bytes") << c.what;
            EXPECT_FALSE(client.read_reply()) << c.what << ": an answer too many";
        }
    }
}
