// Owners for libcurl's handles, shared by the request routine's layer and both transfers (the
// loop that waits on them is net/multi_loop.h). Nothing here throws.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace quillmoor {

// Runs curl_global_init once for the process, on first use; false when it failed. Every
// make_* function below calls it.
bool curl_ready();

struct CurlEasyDeleter {
    void operator()(CURL* easy) const noexcept;
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const noexcept;
};

// An easy handle freed with its owner (curl_easy_cleanup).
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
// A multi handle freed with its owner (curl_multi_cleanup).
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// A new handle, or null when curl cannot be initialised or memory runs out.
CurlEasy make_curl_easy();
CurlMulti make_curl_multi();

// A curl_slist built entry by entry and freed with its owner. Move-only.
class CurlSlist {
public:
    CurlSlist() = default;
    CurlSlist(CurlSlist&& other) noexcept;
    CurlSlist& operator=(CurlSlist&& other) noexcept;
    CurlSlist(const CurlSlist&) = delete;
    CurlSlist& operator=(const CurlSlist&) = delete;
    ~CurlSlist();

    // Appends a copy of entry; false (list unchanged) when memory runs out.
    bool append(std::string_view entry);
    // The list for curl_easy_setopt; null while empty.
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// The process-wide in-memory cookie store (a share of CURL_LOCK_DATA_COOKIE, safe to use from
// several threads). A handle joins it with CURLOPT_SHARE and switches the cookie engine on with
// CURLOPT_COOKIEFILE "". Null when it cannot be made.
CURLSH* shared_cookie_store();

} // namespace quillmoor
