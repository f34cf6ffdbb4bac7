/*
 * Turns a finished libcurl request into a TransferFailure value, and a refused certificate or
 * proxy failure into an outcome message in code page 936. transfer_failure_of asks the EasyHandle
 * about its proxy first, then falls back to transfer_failure. That function trims libcurl's error
 * text and classifies the result through certificate_fault. A certificate fault outranks a
 * time-out, and any other non-OK result is a transport failure.
 */
#include "download/common/transfer_failure.h"

#include "text/codepage.h"

#include <openssl/x509_vfy.h>

#include <array>
#include <string_view>

namespace quillmoor {

namespace {

// Pairs each fault with its UTF-8 words; certificate_message searches the table linearly.
struct FaultWords {
    CertificateFault fault;
    std::string_view chinese; // UTF-8
};

constexpr std::array<FaultWords, 6> fault_words{{
    {CertificateFault::unknown_issuer,
     "签发者未知，不是受信任的证书机构签发的（私有 CA 需要指定）"},
    {CertificateFault::name_mismatch, "证书上的名称与服务器地址不符"},
    {CertificateFault::expired, "证书已过期"},
    {CertificateFault::not_yet_valid, "证书尚未生效"},
    {CertificateFault::unreadable_ca, "指定的 CA 文件无法读取或不是 PEM 证书"},
    {CertificateFault::other, "证书校验失败"},
}};

} // namespace

CertificateFault certificate_fault(CURLcode result, long verify_result) {
    // A bad CA file is reported whatever the X509 code says, before the verification result is
    // considered.
    if (result == CURLE_SSL_CACERT_BADFILE) {
        return CertificateFault::unreadable_ca;
    }
    // Any other result, time-outs included, is no certificate fault.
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
    // Every way the chain fails to reach a trusted root, a self-signed leaf included, is one
    // fault.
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
    default:
        return CertificateFault::other;
    }
}

TransferFailure transfer_failure(CURLcode result, const char* error_buffer, long verify_result) {
    TransferFailure failure;
    if (result == CURLE_OK) {
        return failure;
    }
    failure.result = result;
    if (error_buffer != nullptr) {
        failure.detail = error_buffer;
        // Trailing line ends are stripped one at a time, so "refused\r\n" becomes "refused"; a
        // buffer of only line ends leaves detail empty.
        while (!failure.detail.empty() &&
               (failure.detail.back() == '\n' || failure.detail.back() == '\r')) {
            failure.detail.pop_back();
        }
    }
    failure.fault = certificate_fault(result, verify_result);
    if (failure.fault != CertificateFault::none) {
        failure.kind = TransferFailure::Kind::certificate;
        // Only the catch-all fault needs the TLS library's wording; the named faults have their
        // own table words.
        if (failure.fault == CertificateFault::other) {
            failure.check = X509_verify_cert_error_string(verify_result);
        }
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        failure.kind = TransferFailure::Kind::timed_out;
    } else {
        failure.kind = TransferFailure::Kind::transport;
    }
    return failure;
}

TransferFailure transfer_failure_of(const EasyHandle& easy, CURLcode result) {
    if (result == CURLE_OK) {
        return {};
    }
    // A failure at the proxy is told as the proxy's, not as the server's.
    ProxyFailure at_proxy = easy.proxy_failure(result);
    // A proxy failure carries no detail or certificate fault; only kind, result and proxy are set.
    if (at_proxy.kind != ProxyFailure::Kind::none) {
        TransferFailure failure;
        failure.kind = TransferFailure::Kind::proxy;
        failure.result = result;
        failure.proxy = std::move(at_proxy);
        return failure;
    }
    return transfer_failure(result, easy.error_text(), easy.verify_result());
}

TransferFailure write_failure(int error_number) {
    TransferFailure failure;
    failure.kind = TransferFailure::Kind::write;
    failure.error_number = error_number;
    return failure;
}

Text certificate_message(CertificateFault fault) {
    for (const FaultWords& w : fault_words) {
        if (w.fault == fault) {
            return utf8_to_cp936(std::string("服务器证书未通过验证：") + std::string(w.chinese) +
                                 "。");
        }
    }
    // CertificateFault::none has no table entry, so it yields an empty message.
    return {};
}

Text failure_message(const TransferFailure& failure) {
    switch (failure.kind) {
    case TransferFailure::Kind::certificate:
        return certificate_message(failure.fault);
    case TransferFailure::Kind::proxy:
        return proxy_message(failure.proxy);
    // Time-outs, transport and write failures have no message of their own here.
    default:
        return {};
    }
}

} // namespace quillmoor
