// A download's failure and note as values, put into words where they are shown: the terminal's
// English words and the window's outcome message for each kind, and a refused certificate named
// by libcurl's result and the X509 check's code.
#include "cli/connections_option.h"
#include "cli/console_view.h"
#include "cli/transfer_choices.h"
#include "cli/transfer_words.h"
#include "download/common/transfer_failure.h"
#include "text/codepage.h"

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace quillmoor::cli {
namespace {

TEST(TransferWords, EachKindInTheTerminalsWordsAndTheWindows) {
    using Kind = TransferFailure::Kind;
    TransferFailure proxy;
    proxy.kind = Kind::proxy;
    proxy.result = CURLE_COULDNT_CONNECT;
    proxy.proxy = {ProxyFailure::Kind::credentials, "http://127.0.0.1:3128", 407};
    const struct Case {
        TransferFailure failure;
        Kind kind;
        const char* words;  // on the terminal
        const char* window; // the window's outcome message instead of "no connection"; "": none
    } cases[] = {
        {{}, Kind::none, "", ""},
        {transfer_failure(CURLE_OK, "left over", X509_V_ERR_CERT_HAS_EXPIRED), Kind::none, "", ""},
        {transfer_failure(CURLE_COULDNT_CONNECT,
                          "Failed to connect to 127.0.0.1 port 9: Connection refused\n"),
         Kind::transport,
         "connection refused or unreachable (Failed to connect to 127.0.0.1 port 9: Connection "
         "refused)",
         ""},
        {transfer_failure(CURLE_RECV_ERROR, ""), Kind::transport, "connection reset or broken", ""},
        {transfer_failure(CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed"),
         Kind::transport,
         "malformed answer (no HTTP status line) (Received HTTP/0.9 when not allowed)", ""},
        {transfer_failure(CURLE_UNSUPPORTED_PROTOCOL, "Protocol \"ftp\" not supported"),
         Kind::transport,
         "unsupported address or redirect target (only http and https are followed) (Protocol "
         "\"ftp\" not supported)",
         ""},
        {transfer_failure(CURLE_FILESIZE_EXCEEDED, nullptr), Kind::transport,
         "Maximum file size exceeded", ""},
        {transfer_failure(CURLE_OPERATION_TIMEDOUT, "Operation timed out after 1000 ms"),
         Kind::timed_out, "timed out (Operation timed out after 1000 ms)", ""},
        {transfer_failure(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem",
                          X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
         Kind::certificate,
         "the server's certificate was refused: unknown issuer (not signed by a trusted "
         "certificate authority; a private CA must be named) (SSL certificate problem)",
         "服务器证书未通过验证：签发者未知，不是受信任的证书机构签发的（私有 CA 需要指定）。"},
        {transfer_failure(CURLE_PEER_FAILED_VERIFICATION, "", X509_V_ERR_CERT_REVOKED),
         Kind::certificate,
         "the server's certificate was refused: refused by the TLS check: certificate revoked",
         "服务器证书未通过验证：证书校验失败。"},
        {proxy, Kind::proxy,
         "the proxy http://127.0.0.1:3128 asks for a user name and password it accepts (its "
         "answer: 407)",
         "代理服务器 http://127.0.0.1:3128 要求正确的用户名和密码（它的回答：407）。"},
        {write_failure(EFBIG), Kind::write, "File too large", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(c.failure.kind, c.kind);
        EXPECT_EQ(c.failure.failed(), c.kind != Kind::none);
        EXPECT_EQ(transfer_failure_words(c.failure), c.words);
        EXPECT_EQ(cp936_to_utf8(failure_message(c.failure)), c.window);
        TransferOutcome outcome;
        outcome.failure = c.failure;
        // A write names the local file as the caller shows it; the others are told as they are.
        EXPECT_EQ(failure_words(outcome, "/x/f"),
                  c.kind == Kind::write ? "cannot write to /x/f: " + std::string(c.words)
                                        : std::string(c.words));
    }
}

TEST(TransferWords, ACertificateNamedByResultAndCheck) {
    struct Case {
        CURLcode result;
        long verify;
        CertificateFault fault;
        const char* words;  // in the terminal's text
        const char* window; // in the window's message
    };
    const Case cases[] = {
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         CertificateFault::unknown_issuer, "unknown issuer", "签发者未知"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
         CertificateFault::unknown_issuer, "unknown issuer", "签发者未知"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
         CertificateFault::unknown_issuer, "unknown issuer", "签发者未知"},
        // A good chain that libcurl's own host name check refused.
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_OK, CertificateFault::name_mismatch,
         "name mismatch", "名称与服务器地址不符"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_UNSPECIFIED, CertificateFault::name_mismatch,
         "name mismatch", "名称与服务器地址不符"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_HOSTNAME_MISMATCH,
         CertificateFault::name_mismatch, "name mismatch", "名称与服务器地址不符"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_HAS_EXPIRED, CertificateFault::expired,
         "expired", "已过期"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_NOT_YET_VALID,
         CertificateFault::not_yet_valid, "not yet valid", "尚未生效"},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_REVOKED, CertificateFault::other,
         "certificate revoked", "证书校验失败"},
        {CURLE_SSL_CACERT_BADFILE, X509_V_OK, CertificateFault::unreadable_ca, "CA file",
         "CA 文件"},
        {CURLE_SSL_CONNECT_ERROR, X509_V_OK, CertificateFault::none, "TLS handshake failed", ""},
        {CURLE_COULDNT_CONNECT, X509_V_OK, CertificateFault::none, "connection refused", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(certificate_fault(c.result, c.verify), c.fault);
        const TransferFailure failure = transfer_failure(c.result, "libcurl's detail", c.verify);
        const std::string text = transfer_failure_words(failure);
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_NE(text.find("(libcurl's detail)"), std::string::npos) << text;
        EXPECT_EQ(failure.fault, c.fault);
        EXPECT_EQ(failure.kind == TransferFailure::Kind::certificate,
                  c.fault != CertificateFault::none);
        const std::string window = cp936_to_utf8(certificate_message(c.fault));
        EXPECT_EQ(cp936_to_utf8(failure_message(failure)), window);
        if (c.fault == CertificateFault::none) {
            EXPECT_TRUE(window.empty());
        } else {
            EXPECT_TRUE(window.starts_with("服务器证书未通过验证：")) << window;
            EXPECT_NE(window.find(c.window), std::string::npos) << window;
        }
    }
}

TEST(TransferWords, EachNoteInTheTerminalsWords) {
    EXPECT_EQ(note_words(TransferNote::none), "");
    EXPECT_EQ(note_words(TransferNote::validators_proven),
              "the servers stamp different ETag or Last-Modified values on the same bytes; the "
              "file's digest proved them");
    EXPECT_EQ(note_words(TransferNote::validators_set_aside),
              "the servers stamp different ETag or Last-Modified values; answers of the others "
              "were not used, as nothing proves their bytes the same (the file's MD5 or SHA-256, "
              "given, would)");
}

// The steps of a transfer that finds its own number, one after another as -v says them: what
// the connections added last brought is the rate since the step that added them.
TEST(TransferWords, EachConnectionStepInWords) {
    using Why = ConnectionStep::Why;
    constexpr double mib = 1024 * 1024;
    const struct Case {
        ConnectionStep step;
        const char* words;
    } steps[] = {
        {{Why::start, 0, 4, 0, 0}, "connections: 4 to start with"},
        {{Why::grew, 4, 8, 4 * mib, 900},
         "connections: 4 -> 8 (the last 4 added brought 4.00 MiB/s more)"},
        {{Why::grew, 8, 16, 7.5 * mib, 1800},
         "connections: 8 -> 16 (the last 4 added brought 3.50 MiB/s more)"},
        // No more than before: nothing more, whatever the rate.
        {{Why::no_gain, 16, 8, 7 * mib, 2700},
         "connections: 16 -> 8 (the last 8 added brought nothing more: given back)"},
        {{Why::held, 8, 6, 6.5 * mib, 3000},
         "connections: 8 -> 6 (2 got no first byte while others were served: given up)"},
        {{Why::held, 6, 5, 6.5 * mib, 3100},
         "connections: 6 -> 5 (one got no first byte while others were served: given up)"},
        // After connections given up, a growth has no added ones to credit: the rate alone.
        {{Why::grew, 5, 10, 6.5 * mib, 4000}, "connections: 5 -> 10 (at 6.50 MiB/s)"},
        {{Why::no_gain, 10, 5, 6.6 * mib, 5000},
         "connections: 10 -> 5 (the last 5 added brought 102 KiB/s more: given back)"},
        {{Why::refused, 5, 4, 6.6 * mib, 5100},
         "connections: 5 -> 4 (the server refused one: given up)"},
        {{Why::refused, 4, 1, 6.6 * mib, 5200},
         "connections: 4 -> 1 (the server refused 3: given up)"},
        // A no_gain without a growth before it, and a growth with no rate known.
        {{Why::no_gain, 1, 1, 0, 5300},
         "connections: 1 (the last added brought next to nothing: given back)"},
        {{Why::grew, 1, 2, 0, 5400}, "connections: 1 -> 2"},
        {{Why::most, 32, 64, 60 * mib, 6000}, "connections: 32 -> 64 (the most allowed)"},
        // A ramp as it runs: 8 to start with, then grown while the ones added bring more, then
        // kept where the last ones brought little, or at the most allowed.
        {{Why::start, 0, 8, 0, 0}, "connections: 8 to start with"},
        {{Why::grew, 8, 16, 8 * mib, 300},
         "connections: 8 -> 16 (the last 8 added brought 8.00 MiB/s more)"},
        {{Why::grew, 16, 32, 15 * mib, 600},
         "connections: 16 -> 32 (the last 8 added brought 7.00 MiB/s more)"},
        {{Why::little_gain, 32, 32, 17 * mib, 900},
         "connections: 32 (the last 16 added brought 2.00 MiB/s more: they stay, no more are "
         "added)"},
        {{Why::most, 64, 64, 40 * mib, 1000}, "connections: 64 (the most allowed)"},
        {{Why::little_gain, 64, 64, 0, 1100},
         "connections: 64 (the last added brought little: they stay, no more are added)"},
        {{Why::grew, 16, 64, 15 * mib, 1200}, "connections: 16 -> 64 (at 15.0 MiB/s)"},
        {{Why::most, 64, 64, 60 * mib, 1500},
         "connections: 64 (the last 48 added brought 45.0 MiB/s more; the most allowed)"},
    };
    const ConnectionStep* previous = nullptr;
    for (const Case& c : steps) {
        EXPECT_EQ(connection_step_words(c.step, previous), c.words);
        previous = &c.step;
    }
    // The first step of a log has no step before it, whatever it is.
    EXPECT_EQ(connection_step_words({Why::grew, 4, 8, 2 * mib, 0}, nullptr),
              "connections: 4 -> 8 (at 2.00 MiB/s)");
}

// What standard error receives while routine runs.
template <typename Routine> std::string standard_error_of(Routine routine) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(capture), STDERR_FILENO);
    routine();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    std::rewind(capture);
    for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) {
        text += static_cast<char>(c);
    }
    std::fclose(capture);
    return text;
}

// The request the commands build carries the count or auto as the transfer takes it, and under
// -v a connection log that writes each step as a line of its own on standard error.
TEST(TransferWords, TheRequestCarriesTheCountAndTheStepLog) {
    using Why = ConnectionStep::Why;
    ConsoleView view({}, {}, "/nonexistent/f.bin", "f.bin", ProgressMode::quiet);
    TransferChoices choices;
    for (const unsigned count : {auto_connections, 1u, 64u}) {
        choices.connections = count;
        const TransferRequest quiet = transfer_request(choices, view);
        EXPECT_EQ(quiet.connections, static_cast<int>(count));
        EXPECT_FALSE(quiet.connection_log);
    }
    choices.connections = auto_connections;
    EXPECT_EQ(transfer_request(choices, view).connections, TransferRequest::auto_connections);
    choices.verbose = true;
    const TransferRequest verbose = transfer_request(choices, view);
    ASSERT_TRUE(verbose.connection_log);
    const std::string said = standard_error_of([&verbose] {
        verbose.connection_log({Why::start, 0, 4, 0, 0});
        verbose.connection_log({Why::grew, 4, 8, 2 * 1024 * 1024, 500});
        verbose.connection_log({Why::most, 8, 8, 8 * 1024 * 1024, 900});
    });
    EXPECT_EQ(said,
              "connections: 4 to start with\n"
              "connections: 4 -> 8 (the last 4 added brought 2.00 MiB/s more)\n"
              "connections: 8 (the last 4 added brought 6.00 MiB/s more; the most allowed)\n");
}

} // namespace
} // namespace quillmoor::cli
