// What quillmoor-share answers, behind the transport (http_transport.h): "/baidu/?url=LINK"
// (with the link's pass code) gets the shared file's details and a signed download address
// "/d/CODE?expires=E&sig=S"; "/s/CODE[?pwd=PASS]" is the same share as a page for browsers
// (share_page.h), under the same pass-code limits; "/d/…" serves the file's bytes with range
// support (file_answers.h); "/" says what the service is. A share whose MD5 is being computed
// makes its resolve wait for it, a while.
#pragma once

#include "share/file_answers.h"
#include "share/http_transport.h"
#include "share/pass_guard.h"
#include "share/share_catalog.h"
#include "share/share_link.h"
#include "share/signed_address.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::share {

struct RouteOptions {
    // Download addresses handed out expire after this (0: never).
    std::chrono::seconds link_lifetime{0};
    // A resolve of a file whose MD5 is being computed waits this long for it; then 503.
    std::chrono::milliseconds md5_wait{30000};
    // How often wrong pass codes may be tried.
    PassGuardOptions pass_guard;
};

class ShareRoutes final : public Routes {
public:
    // catalog and signer are the caller's and outlive this.
    ShareRoutes(const ShareCatalog& catalog, const AddressSigner& signer, RouteOptions options);

    Outcome route(const Request& request, bool waited) override;
    bool ready(const Request& request) override;

    // The download address of code as a resolve hands it out: "SCHEME://AUTHORITY/d/…".
    std::string download_address(const std::string& authority, std::string_view code,
                                 std::string_view scheme = "http") const;

private:
    // Whether asked opens its share, as a resolve and a page both check it: the pass code
    // first, as often as the guard allows, then the MD5 (waited for once).
    struct Admission {
        int status = 0; // 0: open; else the refusal's status
        std::string reason;
        std::string retry_after;
        bool waiting = false; // the request waits for the file's MD5
        ShareEntry entry;
    };
    Admission admit(const Request& request, const LinkRequest& asked, bool waited);
    Outcome resolve(const Request& request, bool waited);
    Outcome share_page(const Request& request, bool waited);

    const ShareCatalog& catalog_;
    const AddressSigner& signer_;
    RouteOptions options_;
    PassGuard guard_;
    FileAnswers files_;
};

} // namespace quillmoor::share
