// A certificate authority and a server certificate made at test time with libcrypto (P-256
// keys, PEM texts), for the TLS front: a CA the system does not know, a certificate made out to
// the names a test chooses, valid or expired.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmoor::testing {

struct CertificateRequest {
    // The server certificate's names: "DNS:localhost", "IP:127.0.0.1".
    std::vector<std::string> names = {"DNS:localhost", "IP:127.0.0.1"};
    // Its validity, in seconds from now.
    long valid_from_s = -3600;
    long valid_until_s = 86400;
};

struct TestCertificates {
    std::string ca;   // the CA's certificate
    std::string cert; // the server's certificate, signed by the CA
    std::string key;  // the server's private key
    // Writes the CA's certificate to folder/name and returns its path.
    std::filesystem::path write_ca(const std::filesystem::path& folder,
                                   const std::string& name = "ca.pem") const;
};

// Empty texts when libcrypto fails (the test then fails on its first use).
TestCertificates make_test_certificates(const CertificateRequest& request = {});

} // namespace quillmoor::testing
