/*
 * Turns a failed transfer's libcurl result code, its error buffer and the X509 verify code into
 * one English line for a log, and turns a refused certificate into a Chinese outcome message in
 * code page 936. certificate_fault sorts the two codes into a CertificateFault.
 * transfer_failure_text writes a fixed prefix and that fault's English words, or falls back to
 * result_words for other failures, then appends libcurl's detail. certificate_fault_named_in reads
 * such a text back by prefix matching, so the prefix and the English words must stay exactly as
 * transfer_failure_text writes them.
 */
#include "download/transfer_failure.h"

#include "text/codepage.h"

#include <openssl/x509_vfy.h>

#include <array>
#include <cstring>

namespace quillmoor {

namespace {

// One row of the table below; CertificateFault::none has no row, so words_of gives null for it.
struct FaultWords {
    CertificateFault fault;
    std::string_view english;
    std::string_view chinese; // UTF-8
};

// Each fault's words; the English ones also let certificate_fault_named_in find the fault again.
constexpr std::array<FaultWords, 6> fault_words{{
    {CertificateFault::unknown_issuer,
     "unknown issuer (not signed by a trusted certificate authority; a private CA must be named)",
     "签发者未知，不是受信任的证书机构签发的（私有 CA 需要指定）"},
    {CertificateFault::name_mismatch, "name mismatch (not made out to this host name)",
     "证书上的名称与服务器地址不符"},
    {CertificateFault::expired, "expired", "证书已过期"},
    {CertificateFault::not_yet_valid, "not yet valid", "证书尚未生效"},
    {CertificateFault::unreadable_ca, "the CA file cannot be read as PEM certificates",
     "指定的 CA 文件无法读取或不是 PEM 证书"},
    {CertificateFault::other, "refused by the TLS check", "证书校验失败"},
}};

// Opens every certificate text transfer_failure_text writes; certificate_fault_named_in checks it
// first, so a text without it reads as none.
constexpr std::string_view certificate_prefix = "the server's certificate was refused: ";

// Linear search over the six rows; null for none, which callers take as "not a certificate
// failure".
const FaultWords* words_of(CertificateFault fault) {
    for (const FaultWords& w : fault_words) {
        if (w.fault == fault) {
            return &w;
        }
    }
    return nullptr;
}

} // namespace

// Only two result codes are certificate failures: an unreadable CA file, and a failed peer
// verification, whose fault verify_result then picks. Example: CURLE_PEER_FAILED_VERIFICATION with
// X509_V_ERR_CERT_HAS_EXPIRED gives expired, while CURLE_COULDNT_CONNECT gives none whatever
// verify_result holds.
CertificateFault certificate_fault(CURLcode result, long verify_result) {
    if (result == CURLE_SSL_CACERT_BADFILE) {
        return CertificateFault::unreadable_ca;
    }
    if (result != CURLE_PEER_FAILED_VERIFICATION) {
        return CertificateFault::none;
    }
    switch (verify_result) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
        // The chain was good: libcurl's own check of the host name refused it (and marks the
        // result unspecified).
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return CertificateFault::name_mismatch;
    // Self-signed leaves and chains count as an unknown issuer: no trusted authority signed the
    // chain's end.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return CertificateFault::unknown_issuer;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CertificateFault::expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CertificateFault::not_yet_valid;
    // Any other X509 code; transfer_failure_text adds OpenSSL's own words for it.
    default:
        return CertificateFault::other;
    }
}

// Rows are tried in table order and the first English prefix wins; text after the prefix that
// matches no row still counts as other. Example: "the server's certificate was refused: expired
// (…)" loses the prefix, then starts with "expired" and gives expired.
CertificateFault certificate_fault_named_in(std::string_view failure_text) {
    if (!failure_text.starts_with(certificate_prefix)) {
        return CertificateFault::none;
    }
    failure_text.remove_prefix(certificate_prefix.size());
    for (const FaultWords& w : fault_words) {
        if (failure_text.starts_with(w.english)) {
            return w.fault;
        }
    }
    return CertificateFault::other;
}

// Empty for none; otherwise the whole UTF-8 sentence is built first and converted to code page 936
// in one call.
Text certificate_message(CertificateFault fault) {
    const FaultWords* words = words_of(fault);
    if (words == nullptr) {
        return {};
    }
    return utf8_to_cp936(std::string("服务器证书未通过验证：") + std::string(words->chinese) +
                         "。");
}

namespace {

// libcurl's code in a few words.
std::string result_words(CURLcode result, const char* error_buffer) {
    std::string what;
    switch (result) {
    case CURLE_OK:
        return {};
    case CURLE_COULDNT_CONNECT:
        what = "connection refused or unreachable";
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        what = "host name not found";
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        what = "connection reset or broken";
        break;
    case CURLE_GOT_NOTHING:
        what = "the server closed the connection without an answer";
        break;
    case CURLE_PARTIAL_FILE:
        what = "the body was shorter than announced";
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        what = "too many redirects (a redirect loop)";
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // libcurl reports an answer without an HTTP status line under this code too.
        what = error_buffer != nullptr && std::strstr(error_buffer, "HTTP/0.9") != nullptr
                   ? "malformed answer (no HTTP status line)"
                   : "unsupported address or redirect target (only http and https are followed)";
        break;
    case CURLE_URL_MALFORMAT:
        what = "malformed address";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        what = "malformed answer";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        what = "timed out";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        what = "TLS handshake failed";
        break;
    // Codes not listed above get libcurl's generic description.
    default:
        what = curl_easy_strerror(result);
        break;
    }
    return what;
}

} // namespace

// Example: CURLE_PEER_FAILED_VERIFICATION with a verify code outside the switch gives other, so
// the text is the prefix, "refused by the TLS check: ", OpenSSL's string for that code, then the
// error buffer in parentheses.
std::string transfer_failure_text(CURLcode result, const char* error_buffer, long verify_result) {
    if (result == CURLE_OK) {
        return {};
    }
    std::string what;
    if (const FaultWords* words = words_of(certificate_fault(result, verify_result))) {
        what = std::string(certificate_prefix) + std::string(words->english);
        // The named faults already say what went wrong; only other needs OpenSSL's string to be
        // specific.
        if (words->fault == CertificateFault::other) {
            what += std::string(": ") + X509_verify_cert_error_string(verify_result);
        }
    } else {
        what = result_words(result, error_buffer);
    }
    // A null or empty buffer adds nothing; trailing CR and LF are stripped so the account stays on
    // one line.
    if (error_buffer != nullptr && error_buffer[0] != '\0') {
        std::string detail = error_buffer;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
            detail.pop_back();
        }
        what += " (" + detail + ")";
    }
    return what;
}

} // namespace quillmoor
