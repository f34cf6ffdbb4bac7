/*
 * Sends each request to its answer by path and decides whether a share may be opened. route()
 * hands "/s/" to share_page, "/baidu/" to resolve, "/d/" to the file answers and "/" to the
 * service page. resolve and share_page each parse their target into a LinkRequest and pass it to
 * admit(), which checks the catalog, then the pass code under the guard, then whether the file's
 * MD5 is known. When admit() says to wait, the Outcome carries no answer but the wait time, and
 * ready() reports whether that request's share is still hashing.
 */
#include "share/share_routes.h"

#include "share/http_answer.h"
#include "share/request_head.h"
#include "share/share_answer.h"
#include "share/share_page.h"
#include "text/ascii.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace quillmoor::share {

ShareRoutes::ShareRoutes(const ShareCatalog& catalog, const AddressSigner& signer,
                         RouteOptions options)
    : catalog_(catalog), signer_(signer), options_(options), guard_(options.pass_guard),
      files_(catalog, signer) {}

Outcome ShareRoutes::route(const Request& request, bool waited) {
    const std::string_view target = origin_form(request.head.target);
    // Only the part before '?' picks the route, so a query never makes a path match.
    const std::string_view path = target.substr(0, target.find('?'));
    if (path.substr(0, 3) == "/s/") {
        return share_page(request, waited);
    }
    if (path == "/baidu/") {
        return resolve(request, waited);
    }
    if (path.substr(0, 3) == "/d/") {
        // The whole target, query included, goes to files_, since the expiry and signature travel
        // in the query.
        return {files_.answer(target, request.head)};
    }
    if (path == "/") {
        return {service_page()};
    }
    return {error_answer(404, "no such file")};
}

// A waiting request is one for a share whose MD5 was being computed.
bool ShareRoutes::ready(const Request& request) {
    const std::string_view target = origin_form(request.head.target);
    // The code is parsed the same way its route parses it, so ready() and admit() look up the same
    // share.
    const std::string code = target.substr(0, 3) == "/s/"
                                 ? request_of_page(target).code
                                 : request_of_link(link_of_target(target)).code;
    ShareEntry entry;
    // Anything but hashing counts as ready: an unknown code is ready too, and its request goes on
    // to a 404 instead of waiting.
    return catalog_.lookup(code, entry) != ShareCatalog::Lookup::hashing;
}

std::string ShareRoutes::download_address(const std::string& authority, std::string_view code,
                                          std::string_view scheme) const {
    std::int64_t expires = 0;
    // expires stays 0 without a lifetime, and the signer's check reads 0 as no expiry. E.g. a 3600
    // s lifetime at now = 1000000 s gives expires = 1003600.
    if (options_.link_lifetime.count() > 0) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        expires = (now + options_.link_lifetime).count();
    }
    return std::string(scheme) + "://" + authority + signer_.path_for(code, expires);
}

ShareRoutes::Admission ShareRoutes::admit(const Request& request, const LinkRequest& asked,
                                          bool waited) {
    Admission out;
    // An empty code is not looked up at all and is refused as unknown.
    const auto found =
        asked.code.empty() ? ShareCatalog::Lookup::unknown : catalog_.lookup(asked.code, out.entry);
    if (found == ShareCatalog::Lookup::unknown) {
        out.status = 404;
        out.reason = "unknown share link";
        return out;
    }
    const ShareEntry& entry = out.entry;
    // The client: the peer, or behind a trusted proxy the address the proxy names (transport).
    const Peer& who = request.client;
    // The pass code is checked before anything about the file is told or waited for, and only
    // as often as the guard allows.
    if (!entry.pass.empty()) {
        const auto now = PassGuard::Clock::now();
        // Counted per code and pass code: a share given a new pass code starts afresh.
        const std::string counted = entry.code + "/" + entry.pass;
        // The wait is checked before the pass code is compared, so while it lasts even the right
        // pass code gets 429, with the wait in seconds as Retry-After.
        if (const auto wait = guard_.wait_before(counted, who.guess_id, now)) {
            out.status = 429;
            out.reason = "too many wrong pass codes; try again later";
            out.retry_after = std::to_string(wait->count());
            return out;
        }
        // A missing pass code is refused without being reported to the guard as a failed try.
        if (asked.pass.empty()) {
            out.status = 403;
            out.reason = "this link needs its pass code";
            return out;
        }
        // The sizes are compared first so CRYPTO_memcmp reads no byte past asked.pass; the
        // comparison itself takes the same time wherever the bytes differ.
        if (asked.pass.size() != entry.pass.size() ||
            CRYPTO_memcmp(asked.pass.data(), entry.pass.data(), entry.pass.size()) != 0) {
            // When failed() returns true, the share is reported on stderr with the tries an hour
            // that the code interval allows: a 60-second interval gives 3600/60 = 60; the max
            // keeps a zero interval from dividing by zero.
            if (guard_.failed(counted, who.guess_id, now)) {
                std::fprintf(
                    stderr,
                    "quillmoor-share: the pass code of %s is being guessed (last from "
                    "%s): its wrong tries are now checked at most %lld an hour, the "
                    "rest answered 429; to give it a new pass code: quillmoor-share "
                    "--new-pass-code NAME FOLDER\n",
                    printable_name(entry.name).c_str(), who.text.c_str(),
                    3600LL / std::max<long long>(1, options_.pass_guard.code_interval.count()));
            }
            out.status = 403;
            out.reason = "wrong pass code";
            return out;
        }
        // A right pass code is reported to the guard as well, for this code and client.
        guard_.succeeded(counted, who.guess_id, now);
    }
    // Only a request whose pass code was accepted learns that the file is hashing or waits for it.
    if (found == ShareCatalog::Lookup::hashing) {
        if (!waited) {
            // Asked again once the MD5 is known (ready()) or the wait is over.
            out.waiting = true;
            return out;
        }
        // A request that has already waited is told to come back in 5 seconds.
        out.status = 503;
        out.reason = "MD5 not known yet, try again";
        out.retry_after = "5";
    }
    return out;
}

Outcome ShareRoutes::resolve(const Request& request, bool waited) {
    const RequestHead& head = request.head;
    const LinkRequest asked = request_of_link(link_of_target(origin_form(head.target)));
    Admission admitted = admit(request, asked, waited);
    if (admitted.waiting) {
        // No answer yet: the request is held for up to md5_wait.
        return {std::nullopt, options_.md5_wait};
    }
    if (admitted.status != 0) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!admitted.retry_after.empty()) {
            headers.emplace_back("Retry-After", admitted.retry_after);
        }
        return {error_answer(admitted.status, admitted.reason, std::move(headers))};
    }
    const std::string authority =
        head.host && plain_authority(*head.host) ? *head.host : request.local;
    HttpAnswer ok;
    ok.headers.emplace_back("Content-Type", "application/json");
    // The answer holds a download address that needs no pass code: kept by no cache.
    ok.headers.emplace_back("Cache-Control", "no-store");
    ok.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Behind a trusted proxy that speaks TLS to its clients, the address is an https one.
    const bool https = request.via_proxy && head.forwarded_proto &&
                       equal_ignoring_ascii_case(*head.forwarded_proto, "https");
    ok.body = share_answer(
        admitted.entry, download_address(authority, admitted.entry.code, https ? "https" : "http"));
    return {std::move(ok)};
}

Outcome ShareRoutes::share_page(const Request& request, bool waited) {
    const LinkRequest asked = request_of_page(origin_form(request.head.target));
    // Opening the page without a pass code asks for one; it counts as no wrong try.
    if (!asked.code.empty() && !asked.pass_given) {
        ShareEntry entry;
        if (catalog_.lookup(asked.code, entry) != ShareCatalog::Lookup::unknown &&
            !entry.pass.empty()) {
            return {pass_page(asked.code, {}, 200)};
        }
    }
    Admission admitted = admit(request, asked, waited);
    if (admitted.waiting) {
        return {std::nullopt, options_.md5_wait};
    }
    HttpAnswer page;
    switch (admitted.status) {
    case 0: {
        FilePageFacts facts;
        facts.name = admitted.entry.name;
        facts.size = admitted.entry.size;
        facts.md5 = admitted.entry.md5;
        // From "/d/" on: the download goes to the host and port the page came from.
        facts.download = download_address(request.local, admitted.entry.code);
        facts.download.erase(0, facts.download.find("/d/"));
        page = file_page(facts);
        break;
    }
    case 404:
        page = message_page(404, "链接不存在", "这个分享链接不存在或已被取消。");
        break;
    case 403:
        page = pass_page(asked.code,
                         asked.pass.empty() ? "请输入提取码。" : "提取码错误，请重新输入。", 403);
        break;
    case 429:
        page = message_page(429, "请稍后再试",
                            "提取码错误次数过多，请 " + admitted.retry_after + " 秒后再试。");
        break;
    default:
        // The only status left is the 503 of a share still hashing after its wait.
        page = message_page(admitted.status, "请稍后再试", "文件的 MD5 正在计算，请稍后刷新。");
        break;
    }
    // Both 429 and 503 carry Retry-After.
    if (!admitted.retry_after.empty()) {
        page.headers.emplace_back("Retry-After", admitted.retry_after);
    }
    return {std::move(page)};
}

} // namespace quillmoor::share
