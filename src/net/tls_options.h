// How every request checks the server's certificate, and what the connections of one transfer
// share: the certificate store (built once, not on every connection) and the TLS sessions
// (so that a new or replacing connection resumes instead of a full handshake). Verification is
// always on; there is no way to switch it off.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace quillmoor {

// The certificates a request trusts: the system's bundle when ca_file is empty, else only the
// certificates in ca_file (PEM), as curl's --cacert. Always from one file and never from a
// folder of hashed names, so that libcurl keeps the store it builds from that file and reuses it
// for every later connection of the same multi handle instead of reading the bundle again.
// False when curl refused an option: the handle must not be used for a request then.
bool set_tls_options(CURL* easy, const std::string& ca_file);

// The CA bundle libcurl was built to use; empty when it names none.
std::string system_ca_bundle();

struct CurlShareDeleter {
    void operator()(CURLSH* share) const noexcept;
};

// A TLS session cache for the handles of one thread (no locks): a handle joins it with
// CURLOPT_SHARE. Null when curl cannot make one.
using TlsSessionShare = std::unique_ptr<CURLSH, CurlShareDeleter>;
TlsSessionShare make_tls_session_share();

} // namespace quillmoor
