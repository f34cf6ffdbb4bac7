// quillmoor-cli through an HTTP proxy of the test's own: --proxy and curl's proxy variables
// carry the resolve and the download (the proxy's count shows it), no_proxy (for --proxy too,
// unless --noproxy takes its place) and --noproxy go around it, and a proxy that is dead or refuses
// is named in words, never with its password.
#include "base/md5.h"
#include "cli_process.h"
#include "download_reports.h"
#include "proxy_server.h"
#include "range_server.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"
#include "test_certificates.h"
#include "tls_front.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quillmoor::testing {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

class CliProxy : public ::testing::Test {
protected:
    std::string content = pattern_bytes(300000);
    RawHttpServer files{[this](const RawRequest& r) {
        return ranged_answer(r, content);
    }};
    RawHttpServer resolver{[this](const RawRequest&) {
        Md5 md5;
        md5.update(content);
        return RawAnswer{200,
                         "OK",
                         {},
                         "{\"name\": \"p.bin\", \"size\": \"" + std::to_string(content.size()) +
                             "\", \"download\": \"" + files.url("/f") + "\", \"md5\": \"" +
                             md5.hex() + "\", }",
                         0};
    }};
    std::string host = "127.0.0.1:" + std::to_string(resolver.port());
    TempFolder folder;
    std::string saved() const { return (folder.path() / "p.bin").string(); }

    // The commands that reach both servers: a get (resolve, then download), and a resolve and a
    // download on their own (the download over several connections).
    std::vector<std::vector<std::string>> commands() const {
        return {{"get", "L", "--folder", folder.path().string(), "--resolver", host},
                {"resolve", "L", "--resolver", host},
                {"download", files.url("/f"), saved(), "--connections", "4", "--block-size", "64"}};
    }
};

TEST_F(CliProxy, ResolveAndDownloadGoThroughTheProxy) {
    ProxyServer open_proxy;
    ProxyServer guarded({"user:pa ss", false});
    struct Case {
        const char* label;
        ProxyServer& proxy;
        std::vector<std::string> options;
        Env env;
    };
    const std::string with_password = guarded.url("user:pa%20ss");
    const std::vector<Case> cases = {
        {"--proxy", open_proxy, {"--proxy", open_proxy.url()}, {}},
        // Without a scheme a proxy is an HTTP proxy, as curl takes it.
        {"--proxy HOST:PORT",
         open_proxy,
         {"--proxy", open_proxy.url().substr(std::string("http://").size())},
         {}},
        {"http_proxy", open_proxy, {}, {{"http_proxy", open_proxy.url()}}},
        {"all_proxy", open_proxy, {}, {{"all_proxy", open_proxy.url()}}},
        {"--proxy wins over http_proxy",
         guarded,
         {"--proxy", with_password},
         {{"http_proxy", open_proxy.url()}}},
        {"no_proxy names another host",
         open_proxy,
         {},
         {{"http_proxy", open_proxy.url()}, {"no_proxy", "example.com,.example.org"}}},
        // no_proxy applies to --proxy too, as curl has it: here it names another host.
        {"--proxy, no_proxy names another host",
         open_proxy,
         {"--proxy", open_proxy.url()},
         {{"no_proxy", "example.com,.example.org"}}},
        // --noproxy takes no_proxy's place, even when empty.
        {"--proxy, --noproxy names another host instead of no_proxy",
         open_proxy,
         {"--proxy", open_proxy.url(), "--noproxy", "example.com"},
         {{"no_proxy", "127.0.0.1"}}},
        {"--proxy, --noproxy '' instead of no_proxy",
         open_proxy,
         {"--proxy", open_proxy.url(), "--noproxy", ""},
         {{"NO_PROXY", "127.0.0.1"}}},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& command : commands()) {
            SCOPED_TRACE(std::string(c.label) + ": " + command[0]);
            std::filesystem::remove(saved());
            const int open_before = open_proxy.forwarded();
            const int before = c.proxy.forwarded();
            std::vector<std::string> args = command;
            args.insert(args.end(), c.options.begin(), c.options.end());
            const CliOutput run = run_quillmoor_cli(args, std::nullopt, c.env);
            ASSERT_EQ(run.exit_status, 0) << run.err;
            // The resolve is one request; the download at least one per connection it used.
            EXPECT_GE(c.proxy.forwarded() - before, command[0] == "get" ? 2 : 1);
            if (&c.proxy != &open_proxy) {
                EXPECT_EQ(open_proxy.forwarded(), open_before);
            }
            if (command[0] != "resolve") {
                EXPECT_TRUE(read_file(saved()) == content);
            }
        }
    }
    const std::vector<std::string> targets = open_proxy.targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), files.url("/f")), targets.end());
    EXPECT_EQ(guarded.refused(), 0) << "the password went with every request";
}

// HTTPS goes through a CONNECT tunnel: the file comes byte-exact over one and several
// connections, and only the server's answers are read as answers.
TEST_F(CliProxy, HttpsGoesThroughATunnel) {
    const TestCertificates certificates = make_test_certificates();
    ASSERT_FALSE(certificates.ca.empty());
    const std::string ca = certificates.write_ca(folder.path()).string();
    RangeServer server(content);
    TlsFront front(server.url(), certificates);
    ASSERT_TRUE(front.ready());
    ProxyServer proxy;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--proxy", proxy.url()},
          std::vector<std::string>{"--connections", "4", "--block-size", "64"}}) {
        std::filesystem::remove(saved());
        const int before = proxy.tunnels();
        std::vector<std::string> args = {"download", front.url(), saved(), "--cacert", ca};
        args.insert(args.end(), options.begin(), options.end());
        const CliOutput run = run_quillmoor_cli(args, std::nullopt, {{"https_proxy", proxy.url()}});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_TRUE(read_file(saved()) == content);
        EXPECT_GE(proxy.tunnels() - before, 1);
    }
    EXPECT_EQ(proxy.forwarded(), 0);
}

TEST_F(CliProxy, NoProxyAndNoproxyGoAround) {
    ProxyServer proxy;
    const std::vector<std::pair<std::vector<std::string>, Env>> cases = {
        {{}, {{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}}},
        {{}, {{"all_proxy", proxy.url()}, {"NO_PROXY", "*"}}},
        {{"--noproxy", "*"}, {{"http_proxy", proxy.url()}}},
        {{"--proxy", proxy.url(), "--noproxy", "localhost,127.0.0.1"}, {}},
        // no_proxy applies to --proxy too, as curl has it, in either case of its name.
        {{"--proxy", proxy.url()}, {{"no_proxy", "127.0.0.1"}}},
        {{"--proxy", proxy.url()}, {{"NO_PROXY", "example.com,127.0.0.1"}}},
        // libcurl reads http_proxy in lower case only.
        {{}, {{"HTTP_PROXY", proxy.url()}}},
    };
    for (const auto& [options, env] : cases) {
        for (const std::vector<std::string>& command : commands()) {
            SCOPED_TRACE(command[0] + " with " + (options.empty() ? "" : options[0] + " ") +
                         (env.empty() ? "" : env[0].first));
            std::filesystem::remove(saved());
            std::vector<std::string> args = command;
            args.insert(args.end(), options.begin(), options.end());
            const CliOutput run = run_quillmoor_cli(args, std::nullopt, env);
            EXPECT_EQ(run.exit_status, 0) << run.err;
        }
    }
    EXPECT_EQ(proxy.forwarded() + proxy.tunnels() + proxy.refused(), 0);
}

TEST_F(CliProxy, AProxyThatFailsIsNamed) {
    ProxyServer refusing({"", true});
    const std::string dead = "127.0.0.1:" + std::to_string(unused_local_port());
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"get", "L", "--folder", folder.path().string(), "--resolver", host, "--proxy",
          "http://me:secret@" + dead},
         {},
         "the resolver at " + host + " could not be asked: the proxy http://" + dead +
             " could not be reached"},
        {{"resolve", "L", "--resolver", host},
         {{"http_proxy", "socks5h://me:secret@" + dead}},
         "the proxy socks5h://" + dead + " could not be reached"},
        {{"download", files.url("/f"), saved(), "--proxy", "http://me:secret@" + dead},
         {},
         "the proxy http://" + dead + " could not be reached"},
        {{"download", files.url("/f"), saved(), "--connections", "3"},
         {{"all_proxy", "http://" + dead}},
         "the proxy http://" + dead + " could not be reached"},
        // HTTPS goes through a tunnel, which this proxy refuses.
        {{"download", "https://127.0.0.1:9/f", saved()},
         {{"https_proxy", refusing.url()}},
         "the proxy " + refusing.url() + " refused the connection to the server (its answer: 403)"},
        {{"download", "https://127.0.0.1:9/f", saved(), "--connections", "2", "--proxy",
          "http://me:secret@127.0.0.1:" + std::to_string(refusing.port())},
         {},
         "the proxy " + refusing.url() + " refused the connection to the server (its answer: 403)"},
    };
    ProxyServer guarded({"user:right", false});
    const std::vector<Case> more = {
        // The tunnel's 407: no password, and a wrong one.
        {{"download", "https://127.0.0.1:9/f", saved(), "--proxy", guarded.url()},
         {},
         "the proxy " + guarded.url() +
             " asks for a user name and password it accepts (its answer: 407)"},
        {{"download", "https://127.0.0.1:9/f", saved(), "--connections", "2", "--proxy",
          guarded.url("user:secret")},
         {},
         "the proxy " + guarded.url() +
             " asks for a user name and password it accepts (its answer: 407)"},
    };
    std::vector<Case> all = cases;
    all.insert(all.end(), more.begin(), more.end());
    for (const Case& c : all) {
        SCOPED_TRACE(c.args[0] + " " + c.said);
        std::filesystem::remove(saved());
        const CliOutput run = run_quillmoor_cli(c.args, std::nullopt, c.env);
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ((run.out + run.err).find("secret"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(saved()));
    }
    EXPECT_GE(refusing.refused(), 2);
}

// A proxy named with a scheme it does not speak: an HTTP proxy named socks5:// or https://
// answers the greeting with HTTP text; a silent one says nothing at all. Either is named (never
// with its password) for the resolve and the download, and the silent one is given up after the
// proxy's 15 s rather than a request's minute.
TEST_F(CliProxy, AProxyOfAnotherProtocolIsNamed) {
    ProxyServer http_proxy;
    ProxyServer silent({"", false, true});
    const std::string answering = "127.0.0.1:" + std::to_string(http_proxy.port());
    const std::string quiet = "127.0.0.1:" + std::to_string(silent.port());
    const std::string wrong =
        " does not answer in the protocol its scheme names (check the scheme: an HTTP proxy is "
        "http://)";
    const std::string no_handshake =
        " did not complete its handshake within 15 s (check the scheme and the port)";
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    std::vector<Case> cases;
    for (const std::string scheme : {"socks5", "https"}) {
        const std::string proxy = scheme + "://me:secret@" + answering;
        const std::string named = "the proxy " + scheme + "://" + answering + wrong;
        cases.push_back({{"resolve", "L", "--resolver", host, "--proxy", proxy},
                         "the resolver at " + host + " could not be asked: " + named + "."});
        cases.push_back({{"download", files.url("/f"), saved(), "--proxy", proxy}, named});
        cases.push_back(
            {{"download", files.url("/f"), saved(), "--connections", "3", "--proxy", proxy},
             named});
    }
    cases.push_back({{"get", "L", "--folder", folder.path().string(), "--resolver", host, "--proxy",
                      "socks5://me:secret@" + quiet},
                     "the resolver at " + host + " could not be asked: the proxy socks5://" +
                         quiet + no_handshake + "."});
    cases.push_back(
        {{"download", files.url("/f"), saved(), "--proxy", "https://me:secret@" + quiet},
         "the proxy https://" + quiet + no_handshake});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::filesystem::remove(saved());
        const auto started = std::chrono::steady_clock::now();
        const CliOutput run = run_quillmoor_cli(c.args);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ((run.out + run.err).find("secret"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(saved()));
        // Well short of the minute a request may otherwise wait to connect.
        EXPECT_LT(took, std::chrono::seconds(45));
    }
    EXPECT_GE(http_proxy.refused(), 6);
    EXPECT_EQ(http_proxy.forwarded() + http_proxy.tunnels(), 0);
}

TEST_F(CliProxy, WhatIsNoProxyAddressIsAUsageError) {
    for (const std::string bad :
         {"me:secret@127.0.0.1:99999", "ftp://me:secret@127.0.0.1:21", "http://",
          "http://127.0.0.1:3128/path", "http://me:secret@127.0.0.1:99999",
          "socks5://127.0.0.1:1?x=1", ""}) {
        SCOPED_TRACE(bad);
        for (const char* command : {"resolve", "download", "get"}) {
            const CliOutput run =
                run_quillmoor_cli({command, "http://127.0.0.1:9/x", "--proxy", bad});
            EXPECT_EQ(run.exit_status, 2) << run.err;
            EXPECT_NE(run.err.find("--proxy"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("SCHEME://[USER:PASSWORD@]HOST[:PORT]"), std::string::npos)
                << run.err;
            EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
        }
    }
}

} // namespace
} // namespace quillmoor::testing
