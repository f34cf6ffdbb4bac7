// quillmoor-cli download over HTTPS: a TLS front with a CA and a certificate made at test time,
// in front of the range server. The file comes byte-exact with --cacert on one and on several
// connections; without it, or with a certificate for another name or out of date, the refusal is
// said in words and nothing is written; connections after the first resume the TLS session.
#include "base/md5.h"
#include "cli_process.h"
#include "range_server.h"
#include "raw_http_server.h"
#include "temp_folder.h"
#include "tls_front.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/inotify.h>
#include <unistd.h>

namespace quillmoor::testing {
namespace {

// The arguments of a download of url into file over connections connections.
std::vector<std::string> download_args(const std::string& url, const std::string& file,
                                       int connections, const std::string& ca_file) {
    std::vector<std::string> args = {"download", url, file, "--connections",
                                     std::to_string(connections)};
    if (connections > 1) {
        args.insert(args.end(), {"--block-size", "64"});
    }
    if (!ca_file.empty()) {
        args.insert(args.end(), {"--cacert", ca_file});
    }
    return args;
}

// How many times path was opened while act ran, as inotify saw it. Closes are watched too:
// inotify folds an event into an identical one not yet read, and an open is followed by its
// close before the next open.
int opens_during(const std::filesystem::path& path, const std::function<void()>& act) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0) {
        ADD_FAILURE() << "inotify";
        return -1;
    }
    act();
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(fd);
    return opens;
}

TEST(CliHttps, DownloadsByteExactWithItsCa) {
    const TestCertificates certificates = make_test_certificates();
    ASSERT_FALSE(certificates.ca.empty());
    TempFolder folder;
    const std::string ca = certificates.write_ca(folder.path()).string();
    struct Case {
        int connections;
        TlsVersions versions;
        std::size_t size; // 64 KB blocks: enough for every connection
    };
    for (const Case c :
         {Case{1, TlsVersions::any, 150000}, Case{8, TlsVersions::any, 900000},
          Case{8, TlsVersions::up_to_1_2, 900000}, Case{32, TlsVersions::any, 4200000},
          Case{32, TlsVersions::up_to_1_2, 4200000}}) {
        const bool tls12 = c.versions == TlsVersions::up_to_1_2;
        SCOPED_TRACE(std::to_string(c.connections) + (tls12 ? " over TLS 1.2" : ""));
        const std::string content = pattern_bytes(c.size);
        RangeServer server(content);
        TlsFront front(server.url(), certificates, c.versions);
        ASSERT_TRUE(front.ready());
        const std::string file = (folder.path() / "https.bin").string();
        std::filesystem::remove(file);
        const CliOutput run =
            run_quillmoor_cli(download_args(front.url(), file, c.connections, ca));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.last_line(), "下载完毕");
        EXPECT_TRUE(read_file(file) == content);
        if (c.connections == 1) {
            EXPECT_EQ(front.handshakes(), 1);
        } else if (tls12) {
            // The other connections start once the first answer is in: every connection after
            // the first resumes the session of the first, however many start at once.
            EXPECT_GE(front.handshakes(), c.connections);
            EXPECT_EQ(front.resumed(), front.handshakes() - 1);
        } else {
            // A new connection's handle has no session of its own: it resumes the shared one.
            // Not every one over TLS 1.3: OpenSSL's client takes a TLS 1.3 session as used once
            // a connection has resumed it, and with no delay on the link (as here) most of 32
            // send their hello after one has; with a round trip on the link every hello goes
            // out before any resumed handshake ends (the bench: all resumed).
            EXPECT_GE(front.resumed(), 1);
        }
    }
}

TEST(CliHttps, ReplacedConnectionsResumeTheirSession) {
    const TestCertificates certificates = make_test_certificates();
    TempFolder folder;
    const std::string ca = certificates.write_ca(folder.path()).string();
    const std::string content = pattern_bytes(1200000);
    RangeServerOptions options;
    // Every third request after the first ends its connection before answering: the transfer
    // opens new connections in their place.
    options.fault = [](const RangeRequest& r) {
        RangeFault fault;
        if (r.index > 0 && r.index % 3 == 0 && r.index < 18) {
            fault.kind = RangeFault::Kind::reset;
        }
        return fault;
    };
    RangeServer server(content, options);
    TlsFront front(server.url(), certificates, TlsVersions::up_to_1_2);
    const std::string file = (folder.path() / "replaced.bin").string();
    CliOutput run;
    const int opens =
        opens_during(ca, [&] { run = run_quillmoor_cli(download_args(front.url(), file, 4, ca)); });
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(read_file(file) == content);
    EXPECT_GT(front.handshakes(), 4); // connections were replaced
    EXPECT_EQ(front.resumed(), front.handshakes() - 1);
    // The CA file is read twice in all: once when the option is checked and once for the one
    // certificate store every connection of the transfer uses.
    EXPECT_EQ(opens, 2);
}

// get: the resolver hands out an HTTPS address; --cacert reaches the download, and without it
// the refusal is the link's failure in words.
TEST(CliHttps, GetTakesTheCaToo) {
    const TestCertificates certificates = make_test_certificates();
    TempFolder folder;
    const std::string ca = certificates.write_ca(folder.path()).string();
    const std::string content = pattern_bytes(200000);
    RangeServer server(content);
    TlsFront front(server.url(), certificates);
    Md5 md5;
    md5.update(content);
    const std::string answer = "{\"name\": \"file.bin\", \"size\": \"" +
                               std::to_string(content.size()) + "\", \"download\": \"" +
                               front.url() + "\", \"md5\": \"" + md5.hex() + "\", }";
    RawHttpServer resolver([&answer](const RawRequest&) {
        RawAnswer a;
        a.body = answer;
        return RawHttpServer::Answer(a);
    });
    const std::string host = "127.0.0.1:" + std::to_string(resolver.port());
    const std::vector<std::string> get = {
        "get",        "LINK", "--folder",      folder.path().string(),
        "--resolver", host,   "--connections", "4"};
    const CliOutput refused = run_quillmoor_cli(get);
    EXPECT_NE(refused.exit_status, 0);
    EXPECT_NE(refused.err.find("unknown issuer"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--cacert FILE"), std::string::npos) << refused.err;
    std::vector<std::string> trusted = get;
    trusted.insert(trusted.end(), {"--cacert", ca});
    const CliOutput run = run_quillmoor_cli(trusted);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(read_file(folder.path() / "file.bin") == content);
}

TEST(CliHttps, RefusedCertificatesSayWhy) {
    CertificateRequest other_name;
    other_name.names = {"DNS:other.example"};
    CertificateRequest expired;
    expired.valid_from_s = -7200;
    expired.valid_until_s = -3600;
    struct Case {
        const char* what;
        CertificateRequest request;
        bool with_ca;
        const char* words;  // on standard error
        const char* window; // in the outcome message
    };
    const Case cases[] = {
        {"no --cacert", {}, false, "unknown issuer", "签发者未知"},
        {"another name", other_name, true, "name mismatch", "名称与服务器地址不符"},
        {"expired", expired, true, "expired", "证书已过期"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const TestCertificates certificates = make_test_certificates(c.request);
        ASSERT_FALSE(certificates.cert.empty()) << c.what;
        const std::string ca = certificates.write_ca(folder.path()).string();
        RangeServer server(pattern_bytes(100000));
        TlsFront front(server.url(), certificates);
        for (const int connections : {1, 8}) {
            SCOPED_TRACE(std::string(c.what) + ", connections " + std::to_string(connections));
            const std::string file = (folder.path() / "refused.bin").string();
            const CliOutput run = run_quillmoor_cli(
                download_args(front.url(), file, connections, c.with_ca ? ca : ""));
            EXPECT_NE(run.exit_status, 0);
            EXPECT_NE(run.err.find("certificate was refused: " + std::string(c.words)),
                      std::string::npos)
                << run.err;
            // Naming a CA is the way out only when the issuer is unknown.
            EXPECT_EQ(run.err.find("--cacert FILE") != std::string::npos, !c.with_ca) << run.err;
            EXPECT_TRUE(run.last_line().starts_with("服务器证书未通过验证：")) << run.last_line();
            EXPECT_NE(run.last_line().find(c.window), std::string::npos) << run.last_line();
            EXPECT_EQ(run.last_line().find("无法连接"), std::string::npos);
            EXPECT_TRUE(read_file(file).empty());
        }
        EXPECT_TRUE(server.requests().empty()); // no request went over a refused connection
    }
    // A CA file that is not there is an error of the command line.
    const CliOutput missing =
        run_quillmoor_cli({"download", "https://localhost:1/f", (folder.path() / "x").string(),
                           "--cacert", (folder.path() / "none.pem").string()});
    EXPECT_EQ(missing.exit_status, 2) << missing.err;
}

} // namespace
} // namespace quillmoor::testing
