#include "net/tls_options.h"

#include "net/curl_handles.h"

namespace quillmoor {

namespace {

// The store is kept for as long as the multi handle lives.
constexpr long ca_cache_forever = -1;

} // namespace

std::string system_ca_bundle() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->cainfo != nullptr ? std::string(info->cainfo) : std::string();
}

bool set_tls_options(CURL* easy, const std::string& ca_file) {
    bool ok = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    static const std::string bundle = system_ca_bundle();
    const std::string& file = ca_file.empty() ? bundle : ca_file;
    if (file.empty()) {
        // A libcurl without a bundle of its own keeps its folder: slower, but still verified.
        return ok;
    }
    ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str()) == CURLE_OK;
    // libcurl caches a store only when it comes from one file alone: Debian's libcurl also
    // names a folder (/etc/ssl/certs), which would make every connection read the whole bundle
    // again. The bundle holds the same certificates as the folder.
    ok = ok && curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, ca_cache_forever) == CURLE_OK;
    return ok;
}

void CurlShareDeleter::operator()(CURLSH* share) const noexcept {
    curl_share_cleanup(share);
}

TlsSessionShare make_tls_session_share() {
    if (!curl_ready()) {
        return nullptr;
    }
    TlsSessionShare share(curl_share_init());
    if (share &&
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        share.reset();
    }
    return share;
}

} // namespace quillmoor
