// Why a download failed, as a value: filled where libcurl's result or the system's error number
// is known, put into words only where it is shown (the terminal's words in src/cli, the
// window's outcome message here, beside the other outcome messages).
#pragma once

#include "net/easy_handle.h"
#include "net/proxy_failure.h"
#include "net/proxy_setting.h"
#include "text/text.h"

#include <curl/curl.h>

#include <string>

namespace quillmoor {

// Why the server's certificate was refused.
enum class CertificateFault {
    none,           // not a certificate failure
    unknown_issuer, // not signed by an authority the request trusts
    name_mismatch,  // not made out to the host name of the address
    expired,
    not_yet_valid,
    unreadable_ca, // the CA file named cannot be read as certificates
    other,         // another fault the TLS check found
};

// The fault for a request that ended with result; verify_result is
// CURLINFO_SSL_VERIFYRESULT's X509 code (0 when the check passed or never ran).
CertificateFault certificate_fault(CURLcode result, long verify_result);

struct TransferFailure {
    enum class Kind {
        none,        // nothing failed that the outcome message does not already tell
        transport,   // the request got no usable answer: result, detail
        timed_out,   // the request ran into a time limit (result CURLE_OPERATION_TIMEDOUT)
        certificate, // the TLS check refused the server's certificate: fault, check, detail
        proxy,       // the request failed at its proxy: proxy
        write,       // the local file could not be written: error_number
    };
    Kind kind = Kind::none;
    CURLcode result = CURLE_OK; // libcurl's result (transport, timed_out, certificate)
    std::string detail;         // libcurl's own words for it, line ends cut; may be empty
    CertificateFault fault = CertificateFault::none;
    std::string check;    // for CertificateFault::other: the TLS check's words for its code
    ProxyFailure proxy;   // for Kind::proxy
    int error_number = 0; // for Kind::write: the system's error number

    bool failed() const { return kind != Kind::none; }
};

// The failure of a request that ended with result, error_buffer holding libcurl's own words (may
// be null) and verify_result the X509 check's code: a certificate, a time-out or another
// transport failure; none for CURLE_OK.
TransferFailure transfer_failure(CURLcode result, const char* error_buffer, long verify_result = 0);

// The failure of easy's request, ended with result: told as the proxy's when it failed there,
// else as transfer_failure with easy's own words and X509 check.
TransferFailure transfer_failure_of(const EasyHandle& easy, CURLcode result);

// A write to the local file that the system refused with error_number.
TransferFailure write_failure(int error_number);

// The outcome message for a refused certificate, in the window's language (code page 936).
Text certificate_message(CertificateFault fault);

// The outcome message the failure has of its own in the window's language (a refused
// certificate, a proxy that failed), said instead of "no connection"; empty for the others.
Text failure_message(const TransferFailure& failure);

} // namespace quillmoor
