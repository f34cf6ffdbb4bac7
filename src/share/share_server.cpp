#include "share/share_server.h"

#include "share/file_answers.h"
#include "share/http_answer.h"
#include "share/inside_folder.h"
#include "share/link_book.h"
#include "share/listen_socket.h"
#include "share/request_head.h"
#include "share/share_answer.h"
#include "share/share_link.h"
#include "share/share_page.h"
#include "share/signed_address.h"
#include "text/ascii.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::share {

namespace {

using Clock = std::chrono::steady_clock;

// After an answer that ends its connection, what the client still sends is read and dropped
// this long, so that the answer reaches it before the connection closes (a close with unread
// bytes would reset the connection and could lose the answer).
constexpr auto linger_limit = std::chrono::seconds(2);
constexpr std::size_t linger_bytes = 256 * 1024;

enum class Phase { head, waiting, sending, lingering, closed };

// One client connection.
struct Connection {
    FileDescriptor fd;
    std::string client;     // the peer's address, for the per-client limit
    std::string guess_id;   // the address for the pass-code guard (IPv6: its /64)
    bool via_proxy = false; // a trusted proxy: its requests name their client
    Phase phase = Phase::head;
    Clock::time_point since;  // of the current phase
    Clock::time_point active; // the last byte moved
    std::string in;           // read, not yet taken as a head
    std::size_t scanned = 0;  // of in, searched for the head's end
    // The answer going out.
    std::string out;
    std::size_t out_sent = 0;
    FileDescriptor file;
    off_t file_at = 0;
    off_t file_end = 0;
    std::string file_name;
    bool keep_alive = false;
    // The request being answered; a resolve waiting for its file's MD5 waits until then.
    RequestHead current;
    Clock::time_point wait_deadline;
    std::size_t dropped = 0; // bytes read while lingering
    std::uint32_t events = 0;
};

} // namespace

struct ShareServer::State {
    State(ShareCatalog c, ServerOptions o)
        : catalog(std::move(c)), options(std::move(o)),
          signer(options.address_key.empty() ? address_key({}) : options.address_key,
                 options.link_lifetime.count() > 0),
          guard(options.pass_guard), files(catalog, signer) {}

    ShareCatalog catalog;
    ServerOptions options;
    AddressSigner signer;
    PassGuard guard;   // the loop thread's
    FileAnswers files; // likewise
    std::string bound; // host:port, numeric
    bool loopback = false;
    FileDescriptor listener;
    FileDescriptor epoll;
    std::thread loop;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    // Touched by the loop thread only.
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    std::unordered_map<std::string, unsigned> per_client;
    std::vector<int> graveyard; // closed this round
    std::size_t open = 0;       // connections not closed
    std::optional<Clock::time_point> limit_logged;
    std::optional<Clock::time_point> accept_paused; // out of descriptors: accept waits a little
    std::size_t crowd = 0;                          // the most connections since the last trim
    Clock::time_point last_round{};

    void run();
    void accept_all();
    void on_event(Connection& c, std::uint32_t events);
    void read_some(Connection& c);
    void take_heads(Connection& c);
    void answer(Connection& c, HttpAnswer answer);
    void write_some(Connection& c);
    void finish_answer(Connection& c);
    void watch(Connection& c, std::uint32_t events);
    void close(Connection& c);
    void bury();
    void housekeeping(bool final);
    void make_room(const Connection& arrived);

    void act_on(Connection& c, const RequestHead& head);
    // Whether asked opens its share, as a resolve and a page both check it: the pass code
    // first, as often as the guard allows, then the MD5 (waited for once).
    struct Admission {
        int status = 0; // 0: open; else the refusal's status
        std::string reason;
        std::string retry_after;
        bool waiting = false; // the connection now waits for the file's MD5
        ShareEntry entry;
    };
    Admission admit(Connection& c, const LinkRequest& asked, bool waited);
    // The resolve's answer, or the page's; nullopt: it waits for the file's MD5 (phase waiting).
    std::optional<HttpAnswer> resolve(Connection& c, const RequestHead& head, bool waited);
    std::optional<HttpAnswer> share_page(Connection& c, const RequestHead& head, bool waited);
    // Either of the two, by the request's path.
    std::optional<HttpAnswer> open_share(Connection& c, const RequestHead& head, bool waited);
    std::string download_address(const std::string& authority, std::string_view code,
                                 std::string_view scheme = "http") const;
};

void ShareServer::State::watch(Connection& c, std::uint32_t events) {
    if (c.events == events) {
        return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c.fd.get();
    ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
    c.events = events;
}

// The connection leaves at once; its object (and descriptor, so that no new connection takes
// its number) at the end of the round, so that callers up the stack still see it, closed.
void ShareServer::State::close(Connection& c) {
    if (c.phase == Phase::closed) {
        return;
    }
    c.phase = Phase::closed;
    const auto counted = per_client.find(c.client);
    if (counted != per_client.end() && --counted->second == 0) {
        per_client.erase(counted);
    }
    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
    graveyard.push_back(c.fd.get());
    --open;
}

void ShareServer::State::bury() {
    for (const int fd : graveyard) {
        connections.erase(fd); // closes the socket and any file being sent
    }
    graveyard.clear();
}

// Takes new connections, a bounded number per round so that a flood of them cannot starve the
// connections already open (the listener stays readable for the next round).
void ShareServer::State::accept_all() {
    for (int taken = 0; taken < 64; ++taken) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        FileDescriptor fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&address), &size,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The listener stays readable; it is left alone for a moment.
                accept_paused = Clock::now();
                ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
            }
            return; // EAGAIN: none left; other errors concern that one connection
        }
        const Peer peer = peer_of(address);
        unsigned& from_client = per_client[peer.text];
        if (from_client >= options.client_limit) {
            continue; // closed at once
        }
        ++from_client;
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->client = peer.text;
        c->guess_id = peer.guess_id;
        for (const Network& proxy : options.trusted_proxies) {
            c->via_proxy = c->via_proxy || in_network(proxy, address);
        }
        c->since = c->active = Clock::now();
        c->events = EPOLLIN | EPOLLRDHUP;
        epoll_event ev{};
        ev.events = c->events;
        ev.data.fd = fd.get();
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) {
            --from_client;
            if (from_client == 0) {
                per_client.erase(peer.text);
            }
            continue;
        }
        c->fd = std::move(fd);
        Connection& added = *c;
        connections[added.fd.get()] = std::move(c);
        ++open;
        crowd = std::max(crowd, open);
        make_room(added);
    }
}

// At the limit, the connection that has waited longest for its next request head makes room
// (the new one when none waits), so that clients holding connections idle cannot lock others
// out.
void ShareServer::State::make_room(const Connection& arrived) {
    if (open <= options.connection_limit) {
        return;
    }
    Connection* oldest = nullptr;
    for (auto& [fd, c] : connections) {
        if (c.get() != &arrived && c->phase == Phase::head &&
            (oldest == nullptr || c->since < oldest->since)) {
            oldest = c.get();
        }
    }
    const auto now = Clock::now();
    if (!limit_logged || now - *limit_logged > std::chrono::minutes(1)) {
        limit_logged = now;
        std::fprintf(stderr,
                     "quillmoor-share: %u connections, the limit: closing the longest idle ones "
                     "to make room\n",
                     options.connection_limit);
    }
    close(oldest != nullptr ? *oldest : const_cast<Connection&>(arrived));
}

void ShareServer::State::on_event(Connection& c, std::uint32_t events) {
    if (c.phase == Phase::closed) {
        return;
    }
    if ((events & EPOLLERR) != 0 || (c.phase == Phase::waiting && (events & EPOLLHUP) != 0)) {
        close(c);
        return;
    }
    if (c.phase == Phase::sending && (events & (EPOLLOUT | EPOLLHUP)) != 0) {
        write_some(c);
        if (c.phase == Phase::head && !c.in.empty()) {
            take_heads(c); // requests sent before this answer ended
        }
        return;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) != 0 &&
        (c.phase == Phase::head || c.phase == Phase::lingering)) {
        read_some(c);
    }
}

void ShareServer::State::read_some(Connection& c) {
    std::array<char, 16384> buffer;
    const int fd = c.fd.get();
    while (c.phase == Phase::head || c.phase == Phase::lingering) {
        std::size_t room = buffer.size();
        if (c.phase == Phase::head) {
            room = std::min(room, options.connection_memory -
                                      std::min(options.connection_memory, c.in.size()));
            if (room == 0) {
                break; // a head that does not fit: answered below
            }
        }
        const ssize_t n = ::recv(fd, buffer.data(), room, 0);
        if (n > 0) {
            c.active = Clock::now();
            if (c.phase == Phase::lingering) {
                c.dropped += std::size_t(n);
                if (c.dropped > linger_bytes) {
                    close(c);
                    return;
                }
                continue;
            }
            c.in.append(buffer.data(), std::size_t(n));
            if (std::size_t(n) < room) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // The client has gone (or shut its side): what it sent before is still answered when
        // the head is whole; nothing more will come.
        if (c.phase == Phase::head && !c.in.empty()) {
            take_heads(c);
        }
        if (c.phase != Phase::sending) {
            close(c);
        }
        return;
    }
    if (c.phase == Phase::head) {
        take_heads(c);
    }
}

// Takes each whole head from what was read and acts on it, one answer at a time.
void ShareServer::State::take_heads(Connection& c) {
    while (c.phase == Phase::head) {
        // Empty lines before a request line are skipped, as RFC 9112 asks.
        std::size_t blank = 0;
        while (c.scanned == 0 && c.in.compare(blank, 2, "\r\n") == 0) {
            blank += 2;
        }
        if (blank > 0) {
            c.in.erase(0, blank);
        }
        const std::size_t end = head_end(c.in, c.scanned >= 3 ? c.scanned - 3 : 0);
        if (end == 0) {
            c.scanned = c.in.size();
            if (c.in.size() >= options.connection_memory) {
                const bool in_request_line = c.in.find("\r\n") == std::string::npos;
                HttpAnswer refused = in_request_line
                                         ? error_answer(414, "the request target is too long")
                                         : error_answer(431, "the request head is too large");
                refused.close = true;
                answer(c, std::move(refused));
            }
            return;
        }
        const std::string head_bytes = c.in.substr(0, end);
        c.in.erase(0, end);
        c.scanned = 0;
        if (c.in.capacity() > 4096 && c.in.size() < 1024) {
            c.in.shrink_to_fit();
        }
        const HeadVerdict verdict = read_head(head_bytes);
        if (verdict.status != 0) {
            HttpAnswer refused = error_answer(verdict.status, verdict.reason);
            refused.close = true;
            answer(c, std::move(refused));
            return;
        }
        c.keep_alive = verdict.head.keep_alive;
        c.current.minor = verdict.head.minor;
        act_on(c, verdict.head);
    }
}

void ShareServer::State::act_on(Connection& c, const RequestHead& head) {
    const bool get = head.method == "GET";
    const bool head_only = head.method == "HEAD";
    c.current = head;
    // Another method, or a body, is refused without reading the body; the connection ends.
    if (!get && !head_only) {
        HttpAnswer refused = error_answer(405, "only GET and HEAD", {{"Allow", "GET, HEAD"}});
        refused.close = true;
        answer(c, std::move(refused));
        return;
    }
    if (head.has_body) {
        HttpAnswer refused = error_answer(413, "a request body is not accepted");
        refused.close = true;
        answer(c, std::move(refused));
        return;
    }
    const std::string_view target = origin_form(head.target);
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/baidu/" || path.substr(0, 3) == "/s/") {
        if (auto opened = open_share(c, head, false)) {
            answer(c, std::move(*opened));
        }
        return;
    }
    if (path.substr(0, 3) == "/d/") {
        answer(c, files.answer(target, head));
        return;
    }
    if (path == "/") {
        answer(c, service_page());
        return;
    }
    answer(c, error_answer(404, "no such file"));
}

std::string ShareServer::State::download_address(const std::string& authority,
                                                 std::string_view code,
                                                 std::string_view scheme) const {
    std::int64_t expires = 0;
    if (options.link_lifetime.count() > 0) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        expires = (now + options.link_lifetime).count();
    }
    return std::string(scheme) + "://" + authority + signer.path_for(code, expires);
}

ShareServer::State::Admission ShareServer::State::admit(Connection& c, const LinkRequest& asked,
                                                        bool waited) {
    Admission out;
    const auto found =
        asked.code.empty() ? ShareCatalog::Lookup::unknown : catalog.lookup(asked.code, out.entry);
    if (found == ShareCatalog::Lookup::unknown) {
        out.status = 404;
        out.reason = "unknown share link";
        return out;
    }
    const ShareEntry& entry = out.entry;
    // The client: the peer, or behind a trusted proxy the address the proxy names.
    Peer who{c.client, c.guess_id};
    if (c.via_proxy && c.current.forwarded_for) {
        if (const auto named = last_forwarded(*c.current.forwarded_for)) {
            who = peer_of(*named);
        }
    }
    // The pass code is checked before anything about the file is told or waited for, and only
    // as often as the guard allows.
    if (!entry.pass.empty()) {
        const auto now = Clock::now();
        // Counted per code and pass code: a share given a new pass code starts afresh.
        const std::string counted = entry.code + "/" + entry.pass;
        if (const auto wait = guard.wait_before(counted, who.guess_id, now)) {
            out.status = 429;
            out.reason = "too many wrong pass codes; try again later";
            out.retry_after = std::to_string(wait->count());
            return out;
        }
        if (asked.pass.empty()) {
            out.status = 403;
            out.reason = "this link needs its pass code";
            return out;
        }
        if (asked.pass.size() != entry.pass.size() ||
            CRYPTO_memcmp(asked.pass.data(), entry.pass.data(), entry.pass.size()) != 0) {
            if (guard.failed(counted, who.guess_id, now)) {
                std::fprintf(stderr,
                             "quillmoor-share: the pass code of %s is being guessed (last from "
                             "%s): its wrong tries are now checked at most %lld an hour, the "
                             "rest answered 429; to give it a new pass code: quillmoor-share "
                             "--new-pass-code NAME FOLDER\n",
                             printable_name(entry.name).c_str(), who.text.c_str(),
                             3600LL /
                                 std::max<long long>(1, options.pass_guard.code_interval.count()));
            }
            out.status = 403;
            out.reason = "wrong pass code";
            return out;
        }
        guard.succeeded(counted, who.guess_id, now);
    }
    if (found == ShareCatalog::Lookup::hashing) {
        if (!waited) {
            // Waits until the MD5 is known or the wait is over (see housekeeping).
            c.phase = Phase::waiting;
            c.since = Clock::now();
            c.wait_deadline = c.since + options.md5_wait;
            watch(c, 0);
            out.waiting = true;
            return out;
        }
        out.status = 503;
        out.reason = "MD5 not known yet, try again";
        out.retry_after = "5";
    }
    return out;
}

std::optional<HttpAnswer> ShareServer::State::resolve(Connection& c, const RequestHead& head,
                                                      bool waited) {
    const LinkRequest asked = request_of_link(link_of_target(origin_form(head.target)));
    Admission admitted = admit(c, asked, waited);
    if (admitted.waiting) {
        return std::nullopt;
    }
    if (admitted.status != 0) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!admitted.retry_after.empty()) {
            headers.emplace_back("Retry-After", admitted.retry_after);
        }
        return error_answer(admitted.status, admitted.reason, std::move(headers));
    }
    const std::string authority = head.host && plain_authority(*head.host) ? *head.host : bound;
    HttpAnswer ok;
    ok.headers.emplace_back("Content-Type", "application/json");
    // The answer holds a download address that needs no pass code: kept by no cache.
    ok.headers.emplace_back("Cache-Control", "no-store");
    ok.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Behind a trusted proxy that speaks TLS to its clients, the address is an https one.
    const bool https = c.via_proxy && c.current.forwarded_proto &&
                       equal_ignoring_ascii_case(*c.current.forwarded_proto, "https");
    ok.body = share_answer(
        admitted.entry, download_address(authority, admitted.entry.code, https ? "https" : "http"));
    return ok;
}

std::optional<HttpAnswer> ShareServer::State::share_page(Connection& c, const RequestHead& head,
                                                         bool waited) {
    const LinkRequest asked = request_of_page(origin_form(head.target));
    // Opening the page without a pass code asks for one; it counts as no wrong try.
    if (!asked.code.empty() && !asked.pass_given) {
        ShareEntry entry;
        if (catalog.lookup(asked.code, entry) != ShareCatalog::Lookup::unknown &&
            !entry.pass.empty()) {
            return pass_page(asked.code, {}, 200);
        }
    }
    Admission admitted = admit(c, asked, waited);
    if (admitted.waiting) {
        return std::nullopt;
    }
    HttpAnswer page;
    switch (admitted.status) {
    case 0: {
        FilePageFacts facts;
        facts.name = admitted.entry.name;
        facts.size = admitted.entry.size;
        facts.md5 = admitted.entry.md5;
        // From "/d/" on: the download goes to the host and port the page came from.
        facts.download = download_address(bound, admitted.entry.code);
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
        page = message_page(admitted.status, "请稍后再试", "文件的 MD5 正在计算，请稍后刷新。");
        break;
    }
    if (!admitted.retry_after.empty()) {
        page.headers.emplace_back("Retry-After", admitted.retry_after);
    }
    return page;
}

std::optional<HttpAnswer> ShareServer::State::open_share(Connection& c, const RequestHead& head,
                                                         bool waited) {
    return origin_form(head.target).substr(0, 3) == "/s/" ? share_page(c, head, waited)
                                                          : resolve(c, head, waited);
}

void ShareServer::State::answer(Connection& c, HttpAnswer a) {
    const bool head_only = c.current.method == "HEAD";
    c.keep_alive = c.keep_alive && !a.close && c.phase != Phase::lingering;
    if (a.close) {
        c.keep_alive = false;
    }
    c.out = answer_head(a, c.keep_alive, c.current.minor);
    if (!head_only) {
        c.out += a.body;
    }
    c.out_sent = 0;
    c.file.reset();
    if (!head_only && a.file) {
        c.file = std::move(a.file);
        c.file_at = off_t(a.first);
        c.file_end = off_t(a.first + a.count);
        c.file_name = std::move(a.label);
    }
    c.phase = Phase::sending;
    c.since = c.active = Clock::now();
    write_some(c);
}

void ShareServer::State::write_some(Connection& c) {
    const int fd = c.fd.get();
    while (c.out_sent < c.out.size()) {
        const int more = c.file ? MSG_MORE : 0;
        const ssize_t n =
            ::send(fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL | more);
        if (n > 0) {
            c.out_sent += std::size_t(n);
            c.active = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch(c, EPOLLOUT);
            return;
        }
        close(c);
        return;
    }
    while (c.file && c.file_at < c.file_end) {
        const std::size_t piece = std::size_t(std::min<off_t>(c.file_end - c.file_at, 1 << 20));
        const ssize_t n = ::sendfile(fd, c.file.get(), &c.file_at, piece);
        if (n > 0) {
            c.active = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch(c, EPOLLOUT);
            return;
        }
        if (n == 0) {
            // The file ended before the answer: it shrank while being sent.
            std::fprintf(stderr,
                         "quillmoor-share: %s shrank while being sent; its connection is closed\n",
                         printable_name(c.file_name).c_str());
        }
        close(c);
        return;
    }
    finish_answer(c);
}

void ShareServer::State::finish_answer(Connection& c) {
    c.file.reset();
    c.out.clear();
    if (c.out.capacity() > 4096) {
        c.out.shrink_to_fit();
    }
    c.out_sent = 0;
    c.since = c.active = Clock::now();
    if (!c.keep_alive) {
        // The answer is out: the write side ends, and what the client still sends is dropped.
        ::shutdown(c.fd.get(), SHUT_WR);
        c.in.clear();
        c.in.shrink_to_fit();
        c.phase = Phase::lingering;
        watch(c, EPOLLIN);
        read_some(c);
        return;
    }
    // Requests sent before this answer ended are taken by the caller's loop (take_heads), or
    // after the event that ended it: never from here, so that a long row of them does not
    // nest one call in another.
    c.phase = Phase::head;
    watch(c, EPOLLIN | EPOLLRDHUP);
}

// Between two rounds of the loop: ends connections whose head, idle time or linger ran out and
// answers resolves whose MD5 is known or whose wait is over.
void ShareServer::State::housekeeping(bool final) {
    const auto now = Clock::now();
    if (accept_paused && (final || now - *accept_paused > std::chrono::milliseconds(100))) {
        accept_paused.reset();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener.get();
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &ev);
    }
    std::vector<int> ended;
    std::vector<int> woken;
    for (auto& [fd, cp] : connections) {
        Connection& c = *cp;
        switch (c.phase) {
        case Phase::closed:
            break;
        case Phase::head:
            if (now - c.since > options.head_limit || now - c.active > options.idle_limit) {
                ended.push_back(fd);
            }
            break;
        case Phase::sending: {
            // A file that shrank below the end of its answer cannot complete it: the client
            // would wait for bytes that never come.
            struct stat facts {};
            if (now - c.active > options.idle_limit ||
                (c.file && ::fstat(c.file.get(), &facts) == 0 && facts.st_size < c.file_end)) {
                if (now - c.active <= options.idle_limit) {
                    std::fprintf(stderr,
                                 "quillmoor-share: %s shrank while being sent; its connection is "
                                 "closed\n",
                                 printable_name(c.file_name).c_str());
                }
                ended.push_back(fd);
            }
            break;
        }
        case Phase::lingering:
            if (now - c.since > linger_limit) {
                ended.push_back(fd);
            }
            break;
        case Phase::waiting: {
            if (final || now >= c.wait_deadline) {
                woken.push_back(fd);
                break;
            }
            ShareEntry entry;
            const std::string_view target = origin_form(c.current.target);
            const std::string code = target.substr(0, 3) == "/s/"
                                         ? request_of_page(target).code
                                         : request_of_link(link_of_target(target)).code;
            if (catalog.lookup(code, entry) != ShareCatalog::Lookup::hashing) {
                woken.push_back(fd);
            }
            break;
        }
        }
    }
    for (const int fd : ended) {
        const auto it = connections.find(fd);
        if (it != connections.end()) {
            close(*it->second);
        }
    }
    for (const int fd : woken) {
        const auto it = connections.find(fd);
        if (it == connections.end()) {
            continue;
        }
        Connection& c = *it->second;
        if (c.phase != Phase::waiting) {
            continue;
        }
        c.phase = Phase::head;
        const RequestHead head = c.current;
        if (auto opened = open_share(c, head, true)) {
            answer(c, std::move(*opened));
        }
        if (c.phase == Phase::head && !c.in.empty()) {
            take_heads(c);
        }
    }
    // After a crowd has gone, the memory its connections held goes back to the system.
    bury();
    if (crowd >= 64 && open < crowd / 4) {
        crowd = open;
        ::malloc_trim(0);
    }
}

void ShareServer::State::run() {
    // A write to a connection the client has closed gives EPIPE, never the signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::array<epoll_event, 256> events;
    while (!stopping) {
        const int n = ::epoll_wait(epoll.get(), events.data(), int(events.size()), 50);
        for (int i = 0; i < n; ++i) {
            const int fd = events[std::size_t(i)].data.fd;
            if (fd == listener.get()) {
                accept_all();
                continue;
            }
            const auto it = connections.find(fd);
            if (it != connections.end()) {
                on_event(*it->second, events[std::size_t(i)].events);
            }
        }
        bury();
        const auto now = Clock::now();
        if (now - last_round >= std::chrono::milliseconds(50)) {
            last_round = now;
            housekeeping(false);
        }
    }
    housekeeping(true);
    connections.clear();
    per_client.clear();
    listener.reset();
    epoll.reset();
    running = false;
}

ShareServer::ShareServer(ShareCatalog catalog, ServerOptions options)
    : state_(std::make_unique<State>(std::move(catalog), std::move(options))) {}

ShareServer::~ShareServer() {
    stop();
}

int ShareServer::start(const std::string& host, int port) {
    State& s = *state_;
    if (s.listener || s.loop.joinable()) {
        return -1;
    }
    s.listener = listen_on(host, port);
    s.epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!s.listener || !s.epoll) {
        s.listener.reset();
        s.epoll.reset();
        return -1;
    }
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
    const Peer bound = peer_of(address);
    s.bound = (bound.text.find(':') != std::string::npos ? "[" + bound.text + "]" : bound.text) +
              ":" + std::to_string(bound.port);
    s.loopback = bound.loopback;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s.listener.get();
    ::epoll_ctl(s.epoll.get(), EPOLL_CTL_ADD, s.listener.get(), &ev);
    s.stopping = false;
    s.running = true;
    s.loop = std::thread([&s] { s.run(); });
    return bound.port;
}

void ShareServer::stop() {
    State& s = *state_;
    s.stopping = true;
    if (s.loop.joinable()) {
        s.loop.join();
    }
}

bool ShareServer::is_running() const {
    return state_->running;
}

std::string ShareServer::bound_address() const {
    return state_->bound;
}

bool ShareServer::loopback_only() const {
    return state_->loopback;
}

const ShareCatalog& ShareServer::catalog() const {
    return state_->catalog;
}

std::string ShareServer::address_of(std::string_view name) const {
    if (state_->bound.empty()) {
        return {};
    }
    for (const auto& [code, entry] : state_->catalog.entries()) {
        if (entry.name == name) {
            return state_->download_address(state_->bound, code);
        }
    }
    return {};
}

} // namespace quillmoor::share
