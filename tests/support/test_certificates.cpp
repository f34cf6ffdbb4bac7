/*
 * Builds a throwaway CA and server certificate with libcrypto. make_test_certificates makes two
 * P-256 keys, a self-signed CA certificate, and a server certificate signed by the CA with the
 * requested names and validity, and returns all three as PEM text. Key, Cert and Bio hold the
 * OpenSSL objects with their free functions, so every early return frees them. In make_cert each
 * step is chained through ok, so the first failing call skips the rest and yields a null
 * certificate.
 */
#include "test_certificates.h"

#include "temp_folder.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace quillmoor::testing {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    // With no configuration database, extension values must be literal texts and cannot refer to
    // configuration sections.
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are given so that "hash" and "keyid:always" can be computed from their
    // keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    // Parses the text form of an extension, such as "critical,CA:TRUE"; null when the text is not
    // accepted.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) {
        return false;
    }
    // An index of -1 appends the extension after any already present.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key's public half named common_name, signed by issuer_key (issuer null:
// itself, a CA), with the subject's other names (a server's).
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial, long from_s, long until_s, const std::string& names) {
    Cert cert(X509_new());
    if (!cert) {
        return nullptr;
    }
    X509* c = cert.get();
    // Version value 2 means an X.509 v3 certificate, since versions count from zero; only v3
    // certificates carry extensions.
    bool ok = X509_set_version(c, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // X509_gmtime_adj sets each time to now plus the given seconds. For the CA that is -86400 and
    // 172800, one day back and two days ahead.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(c), from_s) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(c), until_s) != nullptr;
    ok = ok && X509_set_pubkey(c, key) == 1;
    X509_NAME* name = X509_get_subject_name(c);
    ok = ok && X509_NAME_add_entry_by_txt(
                   name, "CN", MBSTRING_ASC,
                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1;
    // A self-signed certificate names its own subject as issuer.
    ok = ok && X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : c;
    ok = ok && add_extension(c, signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        ok = ok && add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // "keyid:always" copies the issuer's subject key identifier, which the CA certificate got
        // from its own "hash" entry above.
        ok = ok && add_extension(c, signer, NID_authority_key_identifier, "keyid:always") &&
             add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_extension(c, signer, NID_ext_key_usage, "serverAuth") &&
             (names.empty() || add_extension(c, signer, NID_subject_alt_name, names));
    }
    // Signing comes last, so the signature covers every field and extension set above.
    ok = ok && X509_sign(c, issuer_key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

std::string pem_of(X509* cert) {
    // BIO_get_mem_data points into the BIO's memory, so the text is copied into a string before
    // bio frees it.
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return {};
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the private key is written unencrypted.
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

} // namespace

std::filesystem::path TestCertificates::write_ca(const std::filesystem::path& folder,
                                                 const std::string& name) const {
    const std::filesystem::path path = folder / name;
    write_file(path, ca);
    return path;
}

TestCertificates make_test_certificates(const CertificateRequest& request) {
    const Key ca_key(EVP_EC_gen("P-256"));
    const Key server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) {
        return {};
    }
    const Cert ca = make_cert(ca_key.get(), "Quillmoor Test CA", nullptr, ca_key.get(), 1, -86400,
                              86400 * 2, {});
    std::string names;
    for (const std::string& n : request.names) {
        names += (names.empty() ? "" : ",") + n;
    }
    const Cert server =
        ca ? make_cert(server_key.get(), "quillmoor test server", ca.get(), ca_key.get(), 2,
                       request.valid_from_s, request.valid_until_s, names)
           : nullptr;
    if (!server) {
        return {};
    }
    // The first two calls take the certificate overload, the third the private-key overload.
    return {pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

} // namespace quillmoor::testing
