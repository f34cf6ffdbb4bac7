// What actually went wrong when a request got no usable answer, told in words for a log or a
// terminal: the outcome message says only that the server could not be reached. A certificate
// the TLS check refused is named by its fault (unknown issuer, name mismatch, expired).
#pragma once

#include "text/text.h"

#include <curl/curl.h>

#include <string>
#include <string_view>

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

// A short account of result, followed by libcurl's own detail (error_buffer) when it adds
// something; empty for CURLE_OK. A refused certificate is told by its fault.
std::string transfer_failure_text(CURLcode result, const char* error_buffer,
                                  long verify_result = 0);

// The certificate fault a text of transfer_failure_text names; none when it names none.
CertificateFault certificate_fault_named_in(std::string_view failure_text);

// The outcome message for a refused certificate, in the window's language (code page 936).
Text certificate_message(CertificateFault fault);

} // namespace quillmoor
