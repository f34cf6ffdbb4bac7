/*
 * Owns libcurl's process-wide state and the handles made from it. curl_global_init runs once
 * through a function-local static, and the handle makers and the cookie share all call curl_ready
 * first, so nothing is created before that init. The cookie share is a second function-local
 * static whose lock callbacks give each kind of shared data its own mutex. The deleters and
 * CurlSlist free handles and lists together with their owners.
 */
#include "net/curl_handles.h"

#include <array>
#include <mutex>
#include <string>
#include <utility>

namespace quillmoor {

namespace {

// Cleanup runs only if init succeeded. Because CookieShare's constructor calls curl_ready, this
// static finishes constructing first and is destroyed after the share.
struct CurlGlobal {
    CurlGlobal() : ok(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
    ~CurlGlobal() {
        if (ok) {
            curl_global_cleanup();
        }
    }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
    bool ok;
};

// One mutex per kind of shared data, as the share's lock callbacks ask for.
class CookieShare {
public:
    CookieShare() {
        if (!curl_ready()) {
            return;
        }
        share_ = curl_share_init();
        if (share_ == nullptr) {
            return;
        }
        // Any refused option drops the whole share, so shared_cookie_store yields null rather than
        // a share without locking. Passing this as user data relies on the object being a static
        // that never moves.
        const bool ok =
            curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieShare::lock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieShare::unlock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) == CURLSHE_OK;
        if (!ok) {
            (void)curl_share_cleanup(share_); // unused, so it cannot be in use
            share_ = nullptr;
        }
    }
    ~CookieShare() {
        if (share_ != nullptr) {
            // Fails only while a handle still uses the share; at exit none runs.
            (void)curl_share_cleanup(share_);
        }
    }
    CookieShare(const CookieShare&) = delete;
    CookieShare& operator=(const CookieShare&) = delete;

    CURLSH* get() const { return share_; }

private:
    // The access kind is ignored: every lock is exclusive.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<CookieShare*>(self)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<CookieShare*>(self)->mutexes_[index(data)].unlock();
    }
    // A kind outside the array maps to mutex 0 instead of indexing past the end.
    static std::size_t index(curl_lock_data data) {
        const auto i = static_cast<std::size_t>(data);
        return i < kinds ? i : 0;
    }

    static constexpr std::size_t kinds = CURL_LOCK_DATA_LAST;
    std::array<std::mutex, kinds> mutexes_;
    CURLSH* share_ = nullptr;
};

} // namespace

bool curl_ready() {
    static const CurlGlobal global;
    return global.ok;
}

void CurlEasyDeleter::operator()(CURL* easy) const noexcept {
    curl_easy_cleanup(easy);
}

void CurlMultiDeleter::operator()(CURLM* multi) const noexcept {
    // Fails only for a handle that is not a multi handle; an owner holds nothing else.
    (void)curl_multi_cleanup(multi);
}

CurlEasy make_curl_easy() {
    return CurlEasy(curl_ready() ? curl_easy_init() : nullptr);
}

CurlMulti make_curl_multi() {
    return CurlMulti(curl_ready() ? curl_multi_init() : nullptr);
}

CurlSlist::CurlSlist(CurlSlist&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}

// The self-move check keeps a list from freeing itself; a moved-from owner holds null, which
// curl_slist_free_all accepts.
CurlSlist& CurlSlist::operator=(CurlSlist&& other) noexcept {
    if (this != &other) {
        curl_slist_free_all(list_);
        list_ = std::exchange(other.list_, nullptr);
    }
    return *this;
}

CurlSlist::~CurlSlist() {
    curl_slist_free_all(list_);
}

// The copy supplies the terminating NUL a string_view may lack. On failure curl returns null and
// the old list stays in list_, so nothing leaks.
bool CurlSlist::append(std::string_view entry) {
    const std::string copy(entry);
    curl_slist* grown = curl_slist_append(list_, copy.c_str());
    if (grown == nullptr) {
        return false;
    }
    list_ = grown;
    return true;
}

CURLSH* shared_cookie_store() {
    // Built on first call; null when curl is not ready or the share could not be set up.
    static CookieShare share;
    return share.get();
}

} // namespace quillmoor
