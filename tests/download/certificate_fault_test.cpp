// A refused certificate named by its fault: libcurl's result and the X509 check's code, the
// words on the terminal, and the window's message made from those words.
#include "download/transfer_failure.h"
#include "text/codepage.h"

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

// Each row ties one libcurl result and X509 verify code to three outputs that must agree: the
// fault chosen, the words in the terminal text, and the window message built from that fault.
TEST(CertificateFault, NamedByResultAndCheck) {
    struct Case {
        CURLcode result;
        long verify;
        CertificateFault fault;
        const char* words;  // in the terminal's text
        const char* window; // in the window's message
    };
    // Under CURLE_PEER_FAILED_VERIFICATION, the three issuer codes fold into unknown_issuer, and
    // X509_V_OK, X509_V_ERR_UNSPECIFIED and a host name mismatch all give name_mismatch. Other
    // results are named by the result alone, and connect errors give none.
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
        // libcurl's detail is passed in and must appear in parentheses, so the terminal keeps
        // libcurl's own words beside the named fault.
        const std::string text = transfer_failure_text(c.result, "libcurl's detail", c.verify);
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_NE(text.find("(libcurl's detail)"), std::string::npos) << text;
        // Reading the fault back from the text alone must give the same fault as the codes did.
        EXPECT_EQ(certificate_fault_named_in(text), c.fault);
        // The message is converted from code page 936 before it is compared with the table's UTF-8
        // literals.
        const std::string window = cp936_to_utf8(certificate_message(c.fault));
        // none gives an empty message; every other fault shares one prefix and adds its own words.
        if (c.fault == CertificateFault::none) {
            EXPECT_TRUE(window.empty());
        } else {
            EXPECT_TRUE(window.starts_with("服务器证书未通过验证：")) << window;
            EXPECT_NE(window.find(c.window), std::string::npos) << window;
        }
    }
    // A success gives no failure text, even when a verify code is passed with it.
    EXPECT_EQ(transfer_failure_text(CURLE_OK, "", X509_V_ERR_CERT_HAS_EXPIRED), "");
    // Text that names no certificate fault reads back as none.
    EXPECT_EQ(certificate_fault_named_in("connection reset or broken"), CertificateFault::none);
}

} // namespace
} // namespace quillmoor
